#pragma once
// Process descriptors through the system calls themselves: this C library's
// <sys/pidfd.h> declares its wrappers without C linkage, so C++ cannot link
// them. Backend code only.
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace platform {

// A descriptor of process `pid`, close-on-exec, readable once the process has
// ended; -1 on failure.
inline int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

inline int SignalPidfd(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace platform
