// CreateProcessW with the whole command-line text: Windows programs split
// their own command line, so the text reaches the new process unchanged. No
// handle is inherited. The caller keeps the process handle to watch and end
// the new process; the thread handle is closed at once.
//
// A tied process is created suspended in a job object of its own that kills
// its processes when its last handle closes (ours, closed by the system when
// this process dies, however it ends), and then let run, so nothing of it runs
// outside the job. Where the system takes no job list at creation, it is put
// into the job while still suspended. The processes it starts join the job. Release() lifts
// the limit before closing the handle, so that nothing is killed then.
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
  Win32Child(DWORD id, HANDLE process, HANDLE job = nullptr)
      : m_id(id), m_process(process), m_job(job) {}
  std::uint32_t Id() const override { return m_id; }
  std::intptr_t WaitHandle() const override {
    return reinterpret_cast<std::intptr_t>(m_process.Get());
  }
  void End() override {
    if (m_job.Valid()) TerminateJobObject(m_job.Get(), 1);
    if (WaitForSingleObject(m_process.Get(), 0) == WAIT_OBJECT_0) return;
    TerminateProcess(m_process.Get(), 1);
    WaitForSingleObject(m_process.Get(), kEndWaitMs);
  }
  void Release() override {
    if (!m_job.Valid()) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    SetInformationJobObject(m_job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    m_job.Reset();
  }

 private:
  DWORD m_id;
  win32::UniqueHandle m_process;
  win32::UniqueHandle m_job;
};

// Creates the process suspended, in `job` from its creation where the system
// takes a job list with the creation (so that no moment exists at which a
// kill of this process leaves it outside); otherwise the caller assigns it.
// PROC_THREAD_ATTRIBUTE_JOB_LIST (Windows 10 and later; older systems refuse
// the attribute and the fallback applies).
constexpr DWORD_PTR kJobListAttribute = 13 | 0x00020000;

bool CreateInJob(HANDLE job, std::vector<wchar_t>& text, PROCESS_INFORMATION& process) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_SHOW;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  HANDLE jobs[1] = {job};
  if (size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    if (UpdateProcThreadAttribute(list, 0, kJobListAttribute, jobs, sizeof jobs, nullptr,
                                  nullptr)) {
      startup.StartupInfo.cb = sizeof startup;
      startup.lpAttributeList = list;
      const BOOL created = CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE,
                                          CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                          nullptr, &startup.StartupInfo, &process);
      DeleteProcThreadAttributeList(list);
      if (created) return true;
      startup.StartupInfo.cb = sizeof startup.StartupInfo;
      startup.lpAttributeList = nullptr;
    } else {
      DeleteProcThreadAttributeList(list);
    }
  }
  return CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup.StartupInfo, &process) != FALSE;
}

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

  std::unique_ptr<IChildProcess> StartTied(const std::wstring& commandLine) override {
    if (commandLine.empty()) return nullptr;
    win32::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.Valid()) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      return nullptr;
    }
    std::vector<wchar_t> text(commandLine.begin(), commandLine.end());
    text.push_back(L'\0');
    PROCESS_INFORMATION process{};
    if (!CreateInJob(job.Get(), text, process)) return nullptr;
    win32::UniqueHandle thread(process.hThread);
    BOOL inJob = FALSE;
    if (!IsProcessInJob(process.hProcess, job.Get(), &inJob) || !inJob) {
      if (!AssignProcessToJobObject(job.Get(), process.hProcess)) {
        // Untied it must not run: it would outlive a kill of this process.
        Win32Child(process.dwProcessId, process.hProcess).End();
        return nullptr;
      }
    }
    ResumeThread(thread.Get());
    return std::make_unique<Win32Child>(process.dwProcessId, process.hProcess, job.Release());
  }
};

}  // namespace

IProcessLauncher& SystemProcessLauncher() {
  static Win32Launcher launcher;
  return launcher;
}

}  // namespace platform
