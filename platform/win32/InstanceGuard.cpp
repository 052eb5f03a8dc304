// The guard is a named mutex in the session's namespace. Its name exists as
// long as any process holds a handle to it, and the kernel closes the handles
// of a process that dies, so a crash never leaves a stale guard.
//
// Hand-over: PrepareHandOver() makes a named event for the holder's word and
// puts the holder's process ID into the environment that its next child
// inherits. A starting copy that finds the mutex already there accepts the
// mark only when it names its own parent; its handle then holds the mutex too
// (so the name outlives the parent), and its word is setting the parent's
// event, which the parent waits on together with the child's process handle.
// The parent keeps its own handle whatever the outcome. The mark is removed at
// once so it never reaches further children.
//
// A hand-over on trial adds the install's program path to the mark (a second
// variable). The copy on trial runs in its holder's job (see
// ProcessLauncher.h), which the holder lets go once the word has come.
//
// A parent without such an event (a build from before this exchange) is
// waited for instead, bounded, until it ends.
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
constexpr const wchar_t* kTrialVariable = L"DOZ_GUARD_TRIAL";
constexpr DWORD kHandOverWaitMs = 10000;

// The event of the holder `pid` of the guard `name`; per holder, so two
// hand-overs never share one.
std::wstring WordEventName(const std::wstring& name, DWORD pid) {
  return name + L".taken-over." + std::to_wstring(pid);
}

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
// Reads and removes the trial part of the mark.
std::wstring TakeTrialMark() {
  const DWORD size = GetEnvironmentVariableW(kTrialVariable, nullptr, 0);
  std::wstring value;
  if (size > 1) {
    value.resize(size);
    const DWORD length = GetEnvironmentVariableW(kTrialVariable, value.data(), size);
    value.resize(length < size ? length : 0);
  }
  SetEnvironmentVariableW(kTrialVariable, nullptr);
  return value;
}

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
    const std::wstring trialProgram = TakeTrialMark();
    const DWORD parent = TakeHandOverMark();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return GuardCreate::Failed;
    handle = reinterpret_cast<GuardHandle>(mutex);
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    m_name = name;
    m_held = handle;
    if (!existed) return GuardCreate::Created;
    if (parent != 0) {
      // Holding our handle keeps the name alive across the parent's end.
      win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, parent));
      win32::UniqueHandle word(
          OpenEventW(EVENT_MODIFY_STATE, FALSE, WordEventName(name, parent).c_str()));
      if (word.Valid()) {
        m_word = std::move(word);
        m_parent = std::move(process);
        m_trialProgram = trialProgram;
        return GuardCreate::Created;
      }
      if (!process.Valid() ||
          WaitForSingleObject(process.Get(), kHandOverWaitMs) == WAIT_OBJECT_0) {
        return GuardCreate::Created;
      }
    }
    m_held = 0;
    return GuardCreate::AlreadyExists;
  }

  void Close(GuardHandle handle) override {
    if (handle == 0) return;
    if (handle == m_held) m_held = 0;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
  }

  bool PrepareHandOver(const std::wstring& trialProgramPath) override {
    if (m_held == 0) return false;
    if (!trialProgramPath.empty() &&
        !SetEnvironmentVariableW(kTrialVariable, trialProgramPath.c_str())) {
      return false;
    }
    const DWORD self = GetCurrentProcessId();
    m_event = win32::UniqueHandle(
        CreateEventW(nullptr, TRUE, FALSE, WordEventName(m_name, self).c_str()));
    if (!m_event.Valid()) return false;
    const std::wstring pid = std::to_wstring(self);
    if (!SetEnvironmentVariableW(kHandOverVariable, pid.c_str())) {
      EndHandOver();
      return false;
    }
    return true;
  }

  TakeOver AwaitTakeOver(IChildProcess& child, std::uint32_t timeoutMs) override {
    SetEnvironmentVariableW(kHandOverVariable, nullptr);
    SetEnvironmentVariableW(kTrialVariable, nullptr);
    // The word comes first: it counts even when the child has ended since.
    const HANDLE watched[2] = {m_event.Get(), reinterpret_cast<HANDLE>(child.WaitHandle())};
    const DWORD result = WaitForMultipleObjects(2, watched, FALSE, timeoutMs);
    m_event.Reset();
    if (result == WAIT_OBJECT_0) return TakeOver::Confirmed;
    if (result == WAIT_OBJECT_0 + 1) return TakeOver::ChildEnded;
    return TakeOver::Silent;
  }

  void EndHandOver() override {
    SetEnvironmentVariableW(kHandOverVariable, nullptr);
    SetEnvironmentVariableW(kTrialVariable, nullptr);
    m_event.Reset();
  }

  void ConfirmTakeOver() override {
    if (!m_word.Valid()) return;
    SetEvent(m_word.Get());
    m_word.Reset();
    if (m_trialProgram.empty() && m_parent.Valid()) {
      WaitForSingleObject(m_parent.Get(), kHandOverWaitMs);
    }
    m_parent.Reset();
  }

  std::wstring TrialProgramPath() const override { return m_trialProgram; }

 private:
  std::wstring m_trialProgram;  // new copy on trial: the install's program path
  std::wstring m_name;
  GuardHandle m_held = 0;        // the mutex handle this process holds (the caller owns it)
  win32::UniqueHandle m_event;   // holder: the new copy's word
  win32::UniqueHandle m_word;    // new copy: the holder's event
  win32::UniqueHandle m_parent;  // new copy: the holder, to wait for its end
};

}  // namespace

IInstanceGuard& SystemInstanceGuard() {
  static Win32InstanceGuard guard;
  return guard;
}

}  // namespace platform
