/*
 * Joins the process's arguments into one line of text kept in a global, and splits such a line
 * into program and remainder. SetProgramArguments must run before CommandLineText, which returns
 * an empty string until then.
 */
#include "platform/CommandLine.h"

#include "platform/common/Text.h"
#include "platform/linux/Arguments.h"

namespace platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Written once by the entry point before the program reads it.
std::wstring g_commandLineText;

}  // namespace

std::wstring JoinArguments(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text.push_back(L' ');
    text += arguments[i];
  }
  return text;
}

// Quotes group blanks and are dropped from the program, but stay in the text: "my app" -x "y"
// gives my app and -x "y".
ProgramAndText SplitProgramToken(const std::wstring& commandLine) {
  ProgramAndText parts;
  std::size_t at = 0;
  bool inQuotes = false;
  for (; at < commandLine.size() && (inQuotes || !IsBlank(commandLine[at])); ++at) {
    if (commandLine[at] == L'"') {
      inQuotes = !inQuotes;
    } else {
      parts.program.push_back(commandLine[at]);
    }
  }
  while (at < commandLine.size() && IsBlank(commandLine[at])) ++at;
  parts.text = commandLine.substr(at);
  return parts;
}

void SetProgramArguments(int argc, const char* const* argv) {
  std::vector<std::wstring> arguments;
  // Starts at 1 because argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) arguments.push_back(FromUtf8Escaped(argv[i]));
  g_commandLineText = JoinArguments(arguments);
}

std::wstring CommandLineText() { return g_commandLineText; }

}  // namespace platform
