// The Windows backend of the diagnostic log against real files and processes
// (under Wine here): %LOCALAPPDATA%, an unwritable place, rotation at the
// bound, and several processes appending at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/DiagnosticLog.h"
#include "tests/support/win32/Win32Process.h"

namespace {

using testsupport::win32::TempDir;

// A temporary folder whose contents, folders included, go with it.
class StateFolder {
 public:
  StateFolder() : m_path(m_dir / L"state") { CreateDirectoryW(m_path.c_str(), nullptr); }
  ~StateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(m_path), ignored);
  }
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
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 32768);
    if (length > 0 && length < 32768) m_old.assign(old, length);
    SetEnvironmentVariableW(L"LOCALAPPDATA", value.c_str());
  }
  ~ScopedLocalAppData() {
    SetEnvironmentVariableW(L"LOCALAPPDATA", m_old.empty() ? nullptr : m_old.c_str());
  }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  std::wstring m_old;
};

std::vector<std::string> LinesOf(const std::wstring& path) {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::win32::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32LogFile, WritesUnderLocalAppData) {
  const StateFolder state;
  const ScopedLocalAppData local(state.path());
  EXPECT_EQ(platform::SystemLogFile().UserStateFolder(), state.path());
  CDiagnosticLog log(platform::SystemLogFile(), L'\\', "1.0.1.0");
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(log.Path(), state.LogFolder() + L"\\DOZizizoz.log");
  log.Write("start: one line");
  const std::vector<std::string> lines = LinesOf(log.Path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" 1.0.1.0 pid " + std::to_string(GetCurrentProcessId()) +
                                 ": start: one line"))
      << lines[0];
}

TEST(Win32LogFile, AnUnwritablePlaceMeansNoLog) {
  const StateFolder state;
  ASSERT_TRUE(testsupport::win32::WriteFile(state.path() + L"\\file", "not a folder"));
  const std::wstring places[] = {state.path() + L"\\file", state.path() + L"\\file\\state"};
  for (const std::wstring& place : places) {
    const ScopedLocalAppData local(place);
    CDiagnosticLog log(platform::SystemLogFile(), L'\\', "1.0.1.0");
    EXPECT_FALSE(log.Open());
    log.Write("start: nowhere to go");
  }
  EXPECT_EQ(FilesIn(state.path()), std::vector<std::wstring>{L"file"});
  EXPECT_EQ(testsupport::win32::ReadFile(state.path() + L"\\file"), "not a folder");
}

int NumberOf(const std::string& line) {
  static const std::regex number(R"(: line (\d+)$)");
  std::smatch match;
  return std::regex_search(line, match, number) ? std::stoi(match[1]) : -1;
}

TEST(Win32LogFile, RotatesAtTheBoundKeepingOneOlderFile) {
  const StateFolder state;
  const ScopedLocalAppData local(state.path());
  const std::uint64_t bound = 4096;
  CDiagnosticLog log(platform::SystemLogFile(), L'\\', "1.0.1.0", bound);
  ASSERT_TRUE(log.Open());
  const int count = 500;
  std::size_t longest = 0;
  for (int i = 0; i < count; ++i) {
    const std::string message = "line " + std::to_string(i);
    longest = std::max(longest, CDiagnosticLog::FormatLine(0, "1.0.1.0", 99999, message).size());
    log.Write(message);
  }
  const std::wstring folder = state.LogFolder();
  EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"DOZizizoz.log", L"DOZizizoz.log.lock",
                                                        L"DOZizizoz.old.log"}));
  std::vector<std::string> kept = LinesOf(folder + L"\\DOZizizoz.old.log");
  const std::vector<std::string> current = LinesOf(folder + L"\\DOZizizoz.log");
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_GT(std::filesystem::file_size(folder + L"\\DOZizizoz.old.log"), bound);
  EXPECT_LE(std::filesystem::file_size(folder + L"\\DOZizizoz.old.log"), bound + longest);
  EXPECT_LE(std::filesystem::file_size(folder + L"\\DOZizizoz.log"), bound + longest);
  kept.insert(kept.end(), current.begin(), current.end());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(NumberOf(kept[i]), count - static_cast<int>(kept.size()) + static_cast<int>(i))
        << kept[i];
  }
}

// Four copies append at once: every line arrives whole, each copy's lines in
// their order; with a small bound they rotate while the others write.
TEST(Win32LogFile, ProcessesWritingAtOnceLeaveWholeLines) {
  struct Case {
    const char* name;
    std::uint64_t bound;
  };
  const Case cases[] = {{"no_rotation", 64 * 1024 * 1024}, {"rotating", 32 * 1024}};
  const int writers = 4;
  const int count = 600;
  for (const Case& c : cases) {
    const StateFolder state;
    const ScopedLocalAppData local(state.path());
    std::vector<std::unique_ptr<testsupport::win32::Child>> children;
    for (int w = 0; w < writers; ++w) {
      children.push_back(std::make_unique<testsupport::win32::Child>(
          L"\"" + testsupport::win32::ProgramFolder() + L"log_writer_win32.exe\" " +
          std::wstring(static_cast<std::size_t>(w + 1), L'w') + L" " + std::to_wstring(count) +
          L" " + std::to_wstring(c.bound)));
      ASSERT_TRUE(children.back()->Started()) << c.name;
    }
    for (auto& child : children) {
      EXPECT_EQ(child->Wait(std::chrono::minutes(3)), 0u) << c.name;
    }
    const std::wstring folder = state.LogFolder();
    std::vector<std::string> lines = LinesOf(folder + L"\\DOZizizoz.old.log");
    const std::vector<std::string> current = LinesOf(folder + L"\\DOZizizoz.log");
    lines.insert(lines.end(), current.begin(), current.end());
    const std::regex whole(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 9\.8\.7\.6 pid \d+: writer (w+) line (\d+) ([a-z])+ end$)");
    std::map<std::string, int> last;
    for (std::size_t at = 0; at < lines.size(); ++at) {
      const std::string& line = lines[at];
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, whole))
          << c.name << ": line " << at << " of " << lines.size() << ": " << line
          << "\nbefore: " << (at > 0 ? lines[at - 1] : "")
          << "\nafter: " << (at + 1 < lines.size() ? lines[at + 1] : "");
      const std::string tag = match[1];
      const int number = std::stoi(match[2]);
      const auto seen = last.find(tag);
      if (seen != last.end()) {
        EXPECT_GT(number, seen->second) << c.name << ": " << line;
      }
      last[tag] = number;
    }
    if (c.bound > 1024 * 1024) {
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(writers * count)) << c.name;
      ASSERT_EQ(last.size(), static_cast<std::size_t>(writers)) << c.name;
      for (const auto& [tag, number] : last) EXPECT_EQ(number, count - 1) << c.name << " " << tag;
    } else {
      EXPECT_FALSE(lines.empty()) << c.name;
      EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"DOZizizoz.log", L"DOZizizoz.log.lock",
                                                            L"DOZizizoz.old.log"}))
          << c.name;
    }
  }
}

}  // namespace
