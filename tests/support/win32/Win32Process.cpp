/*
 * Backs the Windows tests with temporary folders, whole-file reading and writing, symbolic links
 * and child processes. A Child writes standard output and standard error to one file in a
 * temporary folder it owns, and Output() reads that file back through ReadFile, so a test can look
 * at it while the child still runs. Its destructor ends the process before the folder member is
 * destroyed, because the file must be let go before it can be deleted.
 */
#include "tests/support/win32/Win32Process.h"
#include "tests/support/SuiteFiles.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace testsupport::win32 {

// Keeps everything up to and including the last separator: "C:\t\a.exe" gives "C:\t\". With no
// separator, find_last_of gives npos, npos + 1 wraps to 0 and the result is empty.
std::wstring ProgramFolder() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring path(buffer.data(), length);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The process id separates programs running at once, and the atomic counter separates calls and
// threads within one. A folder left by an earlier process with the same id only moves the loop on
// to the next number. On any other error the path comes back without a folder behind it, so the
// first use of it fails.
std::wstring NewTempFolder() {
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, base);
  for (;;) {
    std::wstring path = std::wstring(base) + L"dz-test-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(counter++);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return path;
  }
}

TempDir::TempDir() : m_path(NewTempFolder()) {}

}  // namespace testsupport::win32

namespace testsupport {

std::filesystem::path MakeTempFolder() { return win32::NewTempFolder(); }

// Only a link the system shows as one (a reparse point) counts: Wine may make
// a link that its file calls then see through.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link,
                      bool folder) {
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return true;
  }
  if (folder ? RemoveDirectoryW(link.c_str()) : DeleteFileW(link.c_str())) return false;
  return false;
}

}  // namespace testsupport

namespace testsupport::win32 {

// Works on a flat folder: DeleteFileW does not remove subfolders, and RemoveDirectoryW takes only
// an empty folder.
TempDir::~TempDir() {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((m_path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") DeleteFileW((m_path + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    // An open search handle keeps the folder in use, so it is closed before the folder is removed.
    FindClose(search);
  }
  RemoveDirectoryW(m_path.c_str());
}

// Shares reading, writing and deletion so that a file a running child still writes to can be
// opened. A file that cannot be opened and an empty one both give "".
std::string ReadFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    data.append(buffer, got);
  CloseHandle(file);
  return data;
}

bool WriteFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

// On any failure m_process stays null, which Started() reports and the other methods check for.
Child::Child(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output =
      CreateFileW((m_folder / L"stdout").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, CREATE_ALWAYS, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) return;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  // Both streams use one handle and so one file position; their writes follow each other instead
  // of overwriting.
  startup.hStdError = output;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line it is given, so it gets a terminated copy of
  // its own.
  std::vector<wchar_t> text(commandLine.begin(), commandLine.end());
  text.push_back(L'\0');
  if (CreateProcessW(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_pid = info.dwProcessId;
  }
  CloseHandle(output);
}

Child::~Child() {
  if (m_process == nullptr) return;
  if (Running()) Kill();
  // TerminateProcess returns before the process is gone. The wait, bounded at five seconds, lets
  // it release its output file before m_folder is removed.
  WaitForSingleObject(m_process, 5000);
  CloseHandle(m_process);
}

bool Child::Running() const {
  return m_process != nullptr && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

// A child that never started gives nullopt, just as one still running does. After Kill() ended it,
// the code is the 137 passed there.
std::optional<DWORD> Child::Wait(std::chrono::milliseconds timeout) {
  if (m_process == nullptr) return std::nullopt;
  if (WaitForSingleObject(m_process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(m_process, &code);
  return code;
}

void Child::Kill() {
  if (m_process != nullptr) TerminateProcess(m_process, 137);
}

std::string Child::Output() const {
  // The C runtime writes text-mode line ends; the tests compare "\n".
  std::string text = ReadFile(m_folder / L"stdout");
  std::erase(text, '\r');
  return text;
}

}  // namespace testsupport::win32
