// The Windows backend of the diagnostic log (under Wine here): the log under
// %LOCALAPPDATA%; the cases every backend runs are in ../LogFileSuite.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log/DiagnosticLog.h"
#include "tests/log/LogFileSuite.h"
#include "tests/support/win32/Win32Process.h"

namespace {

using testsupport::win32::TempDir;

// A temporary folder whose contents, folders included, go with it.
class StateFolder {
 public:
  // The path is built from m_dir, which therefore has to be declared, and so constructed, before
  // m_path.
  StateFolder() : m_path(m_dir / L"state") { CreateDirectoryW(m_path.c_str(), nullptr); }
  // Runs before m_dir is destroyed, so the log's nested folders are gone by the time the temporary
  // folder is cleaned up. The error_code overload keeps a failed removal from throwing in a
  // destructor.
  ~StateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(m_path), ignored);
  }
  // A copy would remove the same folder a second time, while the other object still used it.
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;
  const std::wstring& path() const { return m_path; }
  std::wstring LogFolder() const { return m_path + L"\\TarnGames\\DOZizizoz"; }
  const TempDir& dir() const { return m_dir; }

 private:
  TempDir m_dir;
  std::wstring m_path;
};

// %LOCALAPPDATA% for one scope; child processes inherit it.
class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const std::wstring& value) {
    wchar_t old[32768];
    // Returns the length without the terminator when the value fits, 0 when the variable is not
    // set, and the needed size when the buffer is too small; hence both bounds in the next check.
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 32768);
    if (length > 0 && length < 32768) m_old.assign(old, length);
    SetEnvironmentVariableW(L"LOCALAPPDATA", value.c_str());
  }
  ~ScopedLocalAppData() {
    // A null value removes the variable, which is how one that was not set before is put back.
    SetEnvironmentVariableW(L"LOCALAPPDATA", m_old.empty() ? nullptr : m_old.c_str());
  }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  std::wstring m_old;
};

std::vector<std::string> LinesOf(const std::wstring& path) {
  std::vector<std::string> lines;
  // Only "\n" is stripped. A line ended by "\r\n" would keep its "\r" and fail the ends_with check
  // below.
  std::istringstream in(testsupport::win32::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Win32LogFile, WritesUnderLocalAppData) {
  const StateFolder state;
  // Declared after the folder, so it is destroyed first: the variable is restored before the
  // folder it names is removed.
  const ScopedLocalAppData local(state.path());
  EXPECT_EQ(platform::SystemLogFile().UserStateFolder(), state.path());
  CDiagnosticLog log(platform::SystemLogFile(), L'\\', "1.0.1.0");
  ASSERT_TRUE(log.Open());
  // Checks the joined path in full, including that one backslash stands between the state folder
  // and the log's own folders.
  EXPECT_EQ(log.Path(), state.LogFolder() + L"\\DOZizizoz.log");
  log.Write("start: one line");
  // Read while the log object is still alive, so the line must have reached the file by the end of
  // Write and the file must be open to other readers.
  const std::vector<std::string> lines = LinesOf(log.Path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" 1.0.1.0 pid " + std::to_string(GetCurrentProcessId()) +
                                 ": start: one line"))
      << lines[0];
}

}  // namespace

namespace logsuite {

// Holds the variable for as long as the ScopedLogPlace lives, and keeps the Windows type out of
// the shared header.
struct ScopedLogPlace::Saved {
  explicit Saved(const std::filesystem::path& folder) : local(folder.wstring()) {}
  ScopedLocalAppData local;
};

ScopedLogPlace::ScopedLogPlace(const std::filesystem::path& folder)
    : m_saved(std::make_unique<Saved>(folder)) {}
ScopedLogPlace::~ScopedLogPlace() = default;

// The writers inherit %LOCALAPPDATA% from this process.
bool RunWritersAtOnce(int writers, int count, std::uint64_t bound) {
  std::vector<std::unique_ptr<testsupport::win32::Child>> children;
  for (int w = 0; w < writers; ++w) {
    // The program's path is quoted because its folder may contain spaces; the tag and the two
    // numbers cannot.
    children.push_back(std::make_unique<testsupport::win32::Child>(
        L"\"" + testsupport::win32::ProgramFolder() + L"log_writer_win32.exe\" " +
        std::wstring(static_cast<std::size_t>(w + 1), L'w') + L" " + std::to_wstring(count) + L" " +
        std::to_wstring(bound)));
    // A writer that did not start already makes the run a failure, so the remaining ones are not
    // launched.
    if (!children.back()->Started()) return false;
  }
  bool ok = true;
  // The wait comes first in the expression, so one failed writer does not stop the others from
  // being waited for.
  for (auto& child : children) ok = child->Wait(std::chrono::minutes(3)) == 0u && ok;
  return ok;
}

// Four writers still give 2400 lines, over 400 KB, enough to pass the suite's 32 KB bound several
// times.
int WriterLines() { return 600; }

wchar_t PathSeparator() { return L'\\'; }

}  // namespace logsuite
