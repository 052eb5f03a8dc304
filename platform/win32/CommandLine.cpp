// The text after the program token is the C runtime's own reading of
// GetCommandLineW, the one it hands wWinMain: the token runs to the first
// blank or control character outside quotes, a quote anywhere in it opening or
// closing a quoted stretch, and the blanks after it are dropped. A rule of our
// own beside it would differ for paths quoted in part, such as
// C:\Program" "Files\DOZizizoz.exe, so the entry passes that text on as it is.
#include "platform/CommandLine.h"

#include "platform/win32/Arguments.h"

namespace platform {
namespace {

// Written once by the entry point before the program reads it.
std::wstring g_commandLineText;

}  // namespace

void SetWinMainCommandLine(const wchar_t* commandLine) {
  g_commandLineText = commandLine != nullptr ? commandLine : L"";
}

std::wstring CommandLineText() { return g_commandLineText; }

}  // namespace platform
