// The guard is a named mutex in the session's namespace. Its name exists as
// long as any process holds a handle to it, and the kernel closes the handles
// of a process that dies, so a crash never leaves a stale guard.
//
// Hand-over: PrepareHandOver() puts the holder's process ID into the
// environment that its next child inherits. A starting copy that finds the
// mutex already there accepts the mark only when it names its own parent; it
// keeps its handle (so the name outlives the parent) and waits, bounded, for
// the parent to end. The mark is removed at once so it never reaches further
// children.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <cwchar>
#include <string>

#include "platform/InstanceGuard.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

constexpr const wchar_t* kHandOverVariable = L"DOZ_GUARD_HANDOVER";
constexpr DWORD kHandOverWaitMs = 10000;

DWORD ParentProcessId() {
  win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid()) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return 0;
}

// Reads and removes the hand-over mark; the parent it names, or 0 when there
// is no mark or it does not name our parent.
DWORD TakeHandOverMark() {
  wchar_t value[32] = {};
  const DWORD length = GetEnvironmentVariableW(kHandOverVariable, value, 32);
  if (length == 0) return 0;
  SetEnvironmentVariableW(kHandOverVariable, nullptr);
  if (length >= 32) return 0;
  wchar_t* end = nullptr;
  const unsigned long pid = std::wcstoul(value, &end, 10);
  if (end == value || *end != L'\0' || pid == 0) return 0;
  return pid == ParentProcessId() ? static_cast<DWORD>(pid) : 0;
}

class Win32InstanceGuard final : public IInstanceGuard {
 public:
  GuardCreate Create(const std::wstring& name, GuardHandle& handle) override {
    handle = 0;
    const DWORD parent = TakeHandOverMark();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return GuardCreate::Failed;
    handle = reinterpret_cast<GuardHandle>(mutex);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return GuardCreate::Created;
    if (parent != 0) {
      // Holding our handle keeps the name alive across the parent's end.
      win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, parent));
      if (!process.Valid() ||
          WaitForSingleObject(process.Get(), kHandOverWaitMs) == WAIT_OBJECT_0) {
        return GuardCreate::Created;
      }
    }
    return GuardCreate::AlreadyExists;
  }

  void Close(GuardHandle handle) override {
    if (handle != 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
  }

  bool PrepareHandOver() override {
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    return SetEnvironmentVariableW(kHandOverVariable, pid.c_str()) != 0;
  }
};

}  // namespace

IInstanceGuard& SystemInstanceGuard() {
  static Win32InstanceGuard guard;
  return guard;
}

}  // namespace platform
