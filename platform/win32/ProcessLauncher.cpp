// CreateProcessW with the whole command-line text: Windows programs split
// their own command line, so the text reaches the new process unchanged. No
// handle is inherited. The caller keeps the process handle to watch and end
// the new process; the thread handle is closed at once.
#include <windows.h>

#include <vector>

#include "platform/ProcessLauncher.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

// A process that cannot be ended (a driver holding it) must not hold up the
// caller for ever.
constexpr DWORD kEndWaitMs = 10000;

class Win32Child final : public IChildProcess {
 public:
  Win32Child(DWORD id, HANDLE process) : m_id(id), m_process(process) {}
  std::uint32_t Id() const override { return m_id; }
  std::intptr_t WaitHandle() const override {
    return reinterpret_cast<std::intptr_t>(m_process.Get());
  }
  void End() override {
    if (WaitForSingleObject(m_process.Get(), 0) == WAIT_OBJECT_0) return;
    TerminateProcess(m_process.Get(), 1);
    WaitForSingleObject(m_process.Get(), kEndWaitMs);
  }

 private:
  DWORD m_id;
  win32::UniqueHandle m_process;
};

class Win32Launcher final : public IProcessLauncher {
 public:
  std::unique_ptr<IChildProcess> Start(const std::wstring& commandLine) override {
    if (commandLine.empty()) return nullptr;
    // CreateProcessW may write into the command line, so it gets its own copy.
    std::vector<wchar_t> text(commandLine.begin(), commandLine.end());
    text.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return nullptr;
    }
    CloseHandle(process.hThread);
    return std::make_unique<Win32Child>(process.dwProcessId, process.hProcess);
  }
};

}  // namespace

IProcessLauncher& SystemProcessLauncher() {
  static Win32Launcher launcher;
  return launcher;
}

}  // namespace platform
