#pragma once
// Starting another program from a command-line text, as Windows starts one:
// the text is split into arguments by the Windows runtime's rules (see
// CommandLine.h); the first argument is the program's path.
//
// The new process inherits no descriptors beyond standard input, output and
// error, runs in the caller's directory with the caller's environment, and is
// not waited for. Any thread.
#include <string>

namespace platform {

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Starts the program named by the first argument of `commandLine`. True when
  // the process was created; false when it could not be (no such file, no
  // access, not executable). The child is reaped in the background.
  virtual bool StartProcess(const std::wstring& commandLine) = 0;
};

// The real launcher (posix_spawn).
IProcessLauncher& SystemProcessLauncher();

}  // namespace platform
