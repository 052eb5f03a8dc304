// The Windows program's entry point. The command-line text is read from the
// system when it is asked for (CommandLine.cpp), so nothing is prepared here.
#include <windows.h>

#include "platform/Entry.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  return ProgramMain();
}
