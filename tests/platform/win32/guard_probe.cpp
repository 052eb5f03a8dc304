// Test helper around the real single-instance guard.
//   guard_probe hold            take the guard, say "held", then sleep
//   guard_probe try             say "created", "exists" or "failed"
//   guard_probe handover MS     take the guard, start "guard_probe try" as a
//                               handed-over child, hold for MS ms, then exit
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/InstanceGuard.h"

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

// Starts this program again with "try", its output going where ours goes.
bool StartTryChild() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" try";
  std::vector<wchar_t> text(line.begin(), line.end());
  text.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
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
    for (;;) Sleep(1000);
  }
  if (std::strcmp(argv[1], "handover") == 0 && argc > 2) {
    platform::SystemInstanceGuard().PrepareHandOver();
    if (!StartTryChild()) return 1;
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return 0;  // the guard goes with this process
  }
  return 2;
}
