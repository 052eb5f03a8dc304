#pragma once
// The Linux backend's one way to start a program: posix_spawn with every
// descriptor above standard error closed, whatever its close-on-exec flag,
// except `channel` (when not -1; never 3 itself), which the program finds as
// descriptor 3.
// The launcher (platform/ProcessLauncher.h) starts programs through it, and
// the HTTP client its workers. Returns the process ID, or -1 with the
// system's error in `error` (no such file, no access, not executable, no
// process or memory left). The caller reaps the process. Backend code only.
#include <sys/types.h>

namespace platform {

pid_t SpawnProgram(const char* path, char* const argv[], int channel, int& error);

}  // namespace platform
