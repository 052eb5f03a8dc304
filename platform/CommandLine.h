#pragma once
// The program's command-line text: everything after the program path, as one
// string. Windows hands programs that text; here the arguments are joined so
// that SplitCommandLine gives them back exactly (the Windows runtime's quoting
// rules: blanks and tabs separate, "..." groups, 2n backslashes before a quote
// give n and open/close it, 2n+1 give n and a literal quote, "" inside quotes
// gives a literal quote). So the text round-trips through a relaunch.
//
// Pure functions, any thread.
#include <string>
#include <vector>

namespace platform {

// Joins argv[1..argc-1]; an argument that needs no quoting is passed as is.
// Bytes that are not UTF-8 are escaped (FromUtf8Escaped), so such an argument
// still names the same file or process and goes back out unchanged.
std::wstring CommandLineFromArgs(int argc, const char* const* argv);

// Quotes one argument so that SplitCommandLine reads it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

// Splits a whole command line (program token first) as the Windows runtime
// does for argv. The first token follows the program-name rule: it runs to the
// closing quote, or to the first blank when it does not start with a quote.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

}  // namespace platform
