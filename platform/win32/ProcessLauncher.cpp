// CreateProcessW with the whole command-line text: Windows programs split
// their own command line, so the text reaches the new process unchanged. No
// handle is inherited; the new process is neither waited for nor watched.
#include <windows.h>

#include <vector>

#include "platform/ProcessLauncher.h"

namespace platform {
namespace {

class Win32Launcher final : public IProcessLauncher {
 public:
  bool StartProcess(const std::wstring& commandLine) override {
    if (commandLine.empty()) return false;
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
      return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
};

}  // namespace

IProcessLauncher& SystemProcessLauncher() {
  static Win32Launcher launcher;
  return launcher;
}

}  // namespace platform
