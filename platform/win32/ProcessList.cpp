// Process snapshot through Toolhelp, in the order the system lists it. Windows
// puts its idle process (PID 0) first; a system that does not (Wine) gets a
// pseudo entry in its place, so a reader that skips the first entry never
// skips a real process.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include "platform/ProcessList.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

class ToolhelpProcessList final : public IProcessList {
 public:
  bool Snapshot(std::vector<ProcessEntry>& entries) override {
    entries.clear();
    win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid()) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
      if (entries.empty() && entry.th32ProcessID != 0) entries.push_back({0, L"[System Process]"});
      entry.szExeFile[MAX_PATH - 1] = L'\0';
      entries.push_back({entry.th32ProcessID, entry.szExeFile});
    }
    return true;
  }
};

}  // namespace

IProcessList& SystemProcessList() {
  static ToolhelpProcessList list;
  return list;
}

}  // namespace platform
