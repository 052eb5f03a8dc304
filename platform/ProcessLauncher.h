#pragma once
// Starting another program from a whole command line, as Windows starts one:
// the program token first (in double quotes when the path holds blanks), then
// the text for the program. The started program's CommandLineText() is exactly
// that text (what follows the program token and the blanks after it); on Linux
// it arrives as one argument (see CommandLine.h).
//
// The new process inherits no descriptors beyond standard input, output and
// error, runs in the caller's directory with the caller's environment, and is
// not waited for. Any thread.
//
// A backend provides SystemProcessLauncher().
#include <string>

namespace platform {

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Starts the program named by the program token of `commandLine`. True when
  // the process was created; false when it could not be (no such file, no
  // access, not executable). The child is reaped in the background.
  virtual bool StartProcess(const std::wstring& commandLine) = 0;
};

// The real launcher of this platform.
IProcessLauncher& SystemProcessLauncher();

}  // namespace platform
