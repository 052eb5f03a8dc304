// Test helper around the real single-instance guard.
//   guard_probe hold            take the guard, say "held", then sleep
//   guard_probe try             say "created", "exists" or "failed"
//   guard_probe handover MS     take the guard, start "guard_probe try" as a
//                               handed-over child, hold for MS ms, then exit
//   guard_probe await MS MODE   take the guard, start "guard_probe MODE" through
//                               the launcher as a handed-over child, wait up to
//                               MS ms for its word and say "confirmed", "ended"
//                               or "silent"; otherwise end the child and start
//                               "guard_probe try" to show who holds the guard
//   guard_probe take            take the guard over, give the word, and say
//                               "took over" once the old holder has gone
//   guard_probe quiet           take the guard over and never say so
//   guard_probe quit            end at once
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/InstanceGuard.h"
#include "platform/ProcessLauncher.h"
#include "platform/Text.h"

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

std::unique_ptr<platform::IChildProcess> StartSelf(const char* self, const char* mode) {
  return platform::SystemProcessLauncher().Start(L"\"" + platform::FromUtf8(self) + L"\" " +
                                                 platform::FromUtf8(mode));
}

int Await(const char* self, int ms, const char* mode) {
  platform::IInstanceGuard& guard = platform::SystemInstanceGuard();
  if (!guard.PrepareHandOver()) return 1;
  std::unique_ptr<platform::IChildProcess> child = StartSelf(self, mode);
  if (!child) return 1;
  const platform::TakeOver result = guard.AwaitTakeOver(*child, static_cast<std::uint32_t>(ms));
  std::puts(result == platform::TakeOver::Confirmed    ? "confirmed"
            : result == platform::TakeOver::ChildEnded ? "ended"
                                                       : "silent");
  std::fflush(stdout);
  if (result == platform::TakeOver::Confirmed) return 0;
  child->End();
  std::unique_ptr<platform::IChildProcess> probe = StartSelf(self, "try");
  if (!probe) return 1;
  pollfd ended{static_cast<int>(probe->WaitHandle()), POLLIN, 0};
  poll(&ended, 1, 10000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "try") == 0) return Try();
  if (std::strcmp(argv[1], "quit") == 0) return 3;
  platform::GuardHandle handle = 0;
  if (platform::SystemInstanceGuard().Create(kName, handle) != platform::GuardCreate::Created) {
    std::puts("not held");
    return 1;
  }
  if (std::strcmp(argv[1], "take") == 0) {
    platform::SystemInstanceGuard().ConfirmTakeOver();
    std::puts("took over");
    return 0;
  }
  if (std::strcmp(argv[1], "quiet") == 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (std::strcmp(argv[1], "await") == 0 && argc > 3) {
    return Await(argv[0], std::atoi(argv[2]), argv[3]);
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
