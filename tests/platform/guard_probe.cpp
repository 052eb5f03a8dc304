// Test helper around the real single-instance guard.
//   guard_probe hold            take the guard, say "held", then sleep
//   guard_probe try             say "created", "exists" or "failed"
//   guard_probe handover MS     take the guard, start "guard_probe try" as a
//                               handed-over child, hold for MS ms, then exit
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/InstanceGuard.h"

extern char** environ;

namespace {

const wchar_t* kName = L"__QX_STARTER__LOADING__";

int Try() {
  platform::GuardHandle handle = 0;
  switch (platform::SystemInstanceGuard().Create(kName, handle)) {
    case platform::GuardCreate::Created:
      std::puts("created");
      break;
    case platform::GuardCreate::AlreadyExists:
      std::puts("exists");
      break;
    case platform::GuardCreate::Failed:
      std::puts("failed");
      break;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "try") == 0) return Try();
  platform::GuardHandle handle = 0;
  if (platform::SystemInstanceGuard().Create(kName, handle) != platform::GuardCreate::Created) {
    std::puts("not held");
    return 1;
  }
  if (std::strcmp(argv[1], "hold") == 0) {
    std::puts("held");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (std::strcmp(argv[1], "handover") == 0 && argc > 2) {
    platform::SystemInstanceGuard().PrepareHandOver();
    char tryArg[] = "try";
    char* childArgv[] = {argv[0], tryArg, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, childArgv, environ) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;  // the guard goes with this process
  }
  return 2;
}
