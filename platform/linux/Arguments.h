#pragma once
// How the Linux backend carries the command-line text in arguments (see
// platform/CommandLine.h): the entry joins the arguments it was given, and the
// launcher hands a started program its text as one argument, so the program
// joins it back unchanged. Pure functions, any thread.
#include <string>
#include <vector>

namespace platform {

// The command-line text of `arguments` (the program path not among them):
// each argument as it is, one blank between two.
std::wstring JoinArguments(const std::vector<std::wstring>& arguments);

// A whole command line cut as Windows cuts it for the started program: the
// program token (it runs to the closing quote, or to the first blank or tab
// when it does not start with a quote; quotes only group) without its quotes,
// and the text after it and the blanks and tabs that follow it.
struct ProgramAndText {
  std::wstring program;
  std::wstring text;
};
ProgramAndText SplitProgramToken(const std::wstring& commandLine);

// Called once by the entry point with main's arguments, before anything reads
// CommandLineText().
void SetProgramArguments(int argc, const char* const* argv);

}  // namespace platform
