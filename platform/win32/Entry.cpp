// The Windows program's entry point: the command-line text as the C runtime
// hands it over (CommandLine.cpp), then the program.
#include <windows.h>

#include "platform/Entry.h"
#include "platform/win32/Arguments.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR commandLine,
                    int /*show*/) {
  platform::SetWinMainCommandLine(commandLine);
  return ProgramMain();
}
