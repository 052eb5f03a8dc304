// Test helper around the real single-instance guard.
//   guard_probe hold            take the guard, say "held", then sleep
//   guard_probe try             say "created", "exists" or "failed"
//   guard_probe handover MS     take the guard, start "guard_probe try" as a
//                               handed-over child, hold for MS ms, then exit
//   guard_probe await MS MODE   take the guard, start "guard_probe MODE" as a
//                               handed-over child, wait up to MS ms for its
//                               word and say "confirmed", "ended" or "silent";
//                               otherwise end the child and run "guard_probe
//                               try" to show who holds the guard
//   guard_probe take            take the guard over, give the word, and say
//                               "took over" once the old holder has gone
//   guard_probe quiet           take the guard over and never say so
//   guard_probe quit            end at once
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// A started copy of this probe, as the guard's hand-over watches it.
class ProbeChild final : public platform::IChildProcess {
 public:
  explicit ProbeChild(const PROCESS_INFORMATION& info)
      : m_id(info.dwProcessId), m_process(info.hProcess) {}
  ~ProbeChild() override { CloseHandle(m_process); }
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;
  std::uint32_t Id() const override { return m_id; }
  std::intptr_t WaitHandle() const override { return reinterpret_cast<std::intptr_t>(m_process); }
  void End() override {
    TerminateProcess(m_process, 1);
    WaitForSingleObject(m_process, INFINITE);
  }

 private:
  DWORD m_id;
  HANDLE m_process;
};

// Starts this program again with `mode`, its output going where ours goes.
std::unique_ptr<ProbeChild> StartChild(const wchar_t* mode) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + mode;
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
    return nullptr;
  }
  CloseHandle(info.hThread);
  return std::make_unique<ProbeChild>(info);
}

bool StartTryChild() { return StartChild(L"try") != nullptr; }

int Await(int ms, const char* mode) {
  platform::IInstanceGuard& guard = platform::SystemInstanceGuard();
  if (!guard.PrepareHandOver()) return 1;
  const std::wstring wideMode(mode, mode + std::strlen(mode));
  std::unique_ptr<ProbeChild> child = StartChild(wideMode.c_str());
  if (!child) return 1;
  const platform::TakeOver result = guard.AwaitTakeOver(*child, static_cast<DWORD>(ms));
  std::puts(result == platform::TakeOver::Confirmed    ? "confirmed"
            : result == platform::TakeOver::ChildEnded ? "ended"
                                                       : "silent");
  std::fflush(stdout);
  if (result == platform::TakeOver::Confirmed) return 0;
  child->End();
  std::unique_ptr<ProbeChild> probe = StartChild(L"try");
  if (!probe) return 1;
  WaitForSingleObject(reinterpret_cast<HANDLE>(probe->WaitHandle()), 10000);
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
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "quiet") == 0) {
    for (;;) Sleep(1000);
  }
  if (std::strcmp(argv[1], "await") == 0 && argc > 3) return Await(std::atoi(argv[2]), argv[3]);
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
