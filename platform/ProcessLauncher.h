#pragma once
// Starting another program from a whole command line, as Windows starts one:
// the program token first (in double quotes when the path holds blanks), then
// the text for the program. The started program's CommandLineText() is exactly
// that text (what follows the program token and the blanks after it); on Linux
// it arrives as one argument (see CommandLine.h).
//
// The new process inherits no descriptors beyond standard input, output and
// error, and runs in the caller's directory with the caller's environment. The
// caller may keep the started process to watch and end it; it never has to
// wait for it. Any thread.
//
// A backend provides SystemProcessLauncher().
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A started process as its starter keeps it. Letting the object go leaves the
// process running; it is reaped in the background all the same.
class IChildProcess {
 public:
  virtual ~IChildProcess() = default;
  // The system's process ID.
  virtual std::uint32_t Id() const = 0;
  // What the system waits on until the process has ended, owned by this
  // object: a pidfd on Linux (readable then), the process handle on Windows
  // (signalled then).
  virtual std::intptr_t WaitHandle() const = 0;
  // Ends the process at once and returns when it has ended, or after a bound
  // of some seconds when the system does not let it go (a process stuck in
  // the kernel). A process that has already ended is left as it is. A tied
  // process (StartTied) is ended with every process it started.
  virtual void End() = 0;
  // A tied process is let go: from now on it, and what it starts, outlives
  // this object and the starter. On Linux the process clears its own
  // parent-death signal (the starter cannot); here End() stops reaching what
  // it started.
  virtual void Release() {}
};

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Starts the program named by the program token of `commandLine`. The
  // started process, or null when it could not be created (no such file, no
  // access, not executable, a program the system cannot load).
  virtual std::unique_ptr<IChildProcess> Start(const std::wstring& commandLine) = 0;
  // As Start, with the process tied to its starter: when the starter ends, by
  // any means (a kill included), the process ends too, and so does every
  // process it starts meanwhile (Windows: a job object that kills on close;
  // Linux: a parent-death signal of SIGKILL for the process, and its own
  // process group for End(); what it forked outlives a kill of the starter
  // until EndStrays ends it). Release() unties it. Linux sends that signal
  // when the starting thread ends, so only a thread that lasts as long as the
  // process (the main thread) may call this.
  virtual std::unique_ptr<IChildProcess> StartTied(const std::wstring& commandLine) {
    return Start(commandLine);
  }
  // Ends what a tied start of `file` left running when its starter was killed
  // and the tied process went with it: processes of this user that run
  // `file` (or ran it before it was removed) in a process group whose first
  // process has ended. A tied process leads its own group, and what it
  // forked stays in that group, so a tied process still running and what it
  // started are never touched. Returns once they have ended (or after a bound
  // of some seconds), with how many were ended. A process that has exec'd
  // another program is no longer known as one. Windows: a job object ends
  // them with their starter, and nothing is left to end.
  virtual std::uint32_t EndStrays(const std::wstring& file) {
    static_cast<void>(file);
    return 0;
  }
  // As Start, for a caller that lets the process go: true when it was created.
  bool StartProcess(const std::wstring& commandLine) { return Start(commandLine) != nullptr; }
};

// The real launcher of this platform.
IProcessLauncher& SystemProcessLauncher();

}  // namespace platform
