// The Linux backend of the diagnostic log against real files and processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/Text.h"
#include "tests/support/Process.h"

namespace {

using testsupport::TempDir;

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(path)) return lines;
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for one scope (nullptr: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(LinuxLogFile, StateFolderFollowsTheXdgRules) {
  struct Case {
    const char* name;
    const char* xdgStateHome;
    const char* home;
    std::wstring expected;
  };
  const Case cases[] = {
      {"absolute_xdg_state_home", "/srv/state", "/home/u", L"/srv/state"},
      {"relative_xdg_state_home_ignored", "state", "/home/u", L"/home/u/.local/state"},
      {"unset_xdg_state_home", nullptr, "/home/u/", L"/home/u/.local/state"},
      {"no_home", nullptr, nullptr, L""},
  };
  for (const Case& c : cases) {
    const ScopedEnv state("XDG_STATE_HOME", c.xdgStateHome);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::SystemLogFile().UserStateFolder(), c.expected) << c.name;
  }
}

TEST(LinuxLogFile, MakesTheFolderForTheUserAlone) {
  const TempDir temp;
  const ScopedEnv state("XDG_STATE_HOME", (temp / "state").c_str());
  CDiagnosticLog log(platform::SystemLogFile(), L'/', "1.0.1.0");
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(log.Path(), platform::FromUtf8(temp / "state/TarnGames/DOZizizoz/DOZizizoz.log"));
  log.Write("start: one line");
  struct stat info {};
  ASSERT_EQ(stat((temp / "state/TarnGames/DOZizizoz").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(platform::ToUtf8(log.Path()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::vector<std::string> lines = LinesOf(platform::ToUtf8(log.Path()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" 1.0.1.0 pid " + std::to_string(getpid()) + ": start: one line"));
}

// A file where a folder should be stops even root, unlike a folder's modes.
TEST(LinuxLogFile, AnUnwritablePlaceMeansNoLog) {
  const TempDir temp;
  testsupport::WriteFile(temp / "file", "not a folder");
  const std::string places[] = {temp / "file", temp / "file/state"};
  for (const std::string& place : places) {
    const ScopedEnv state("XDG_STATE_HOME", place.c_str());
    CDiagnosticLog log(platform::SystemLogFile(), L'/', "1.0.1.0");
    EXPECT_FALSE(log.Open()) << place;
    log.Write("start: nowhere to go");
  }
  EXPECT_EQ(FilesIn(temp.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(testsupport::ReadFile(temp / "file"), "not a folder");
}

int NumberOf(const std::string& line) {
  static const std::regex number(R"(: line (\d+)$)");
  std::smatch match;
  return std::regex_search(line, match, number) ? std::stoi(match[1]) : -1;
}

TEST(LinuxLogFile, RotatesAtTheBoundKeepingOneOlderFile) {
  const TempDir temp;
  const ScopedEnv state("XDG_STATE_HOME", temp.path().c_str());
  const std::uint64_t bound = 4096;
  CDiagnosticLog log(platform::SystemLogFile(), L'/', "1.0.1.0", bound);
  ASSERT_TRUE(log.Open());
  const int count = 500;
  std::size_t longest = 0;
  for (int i = 0; i < count; ++i) {
    const std::string message = "line " + std::to_string(i);
    longest = std::max(longest, CDiagnosticLog::FormatLine(0, "1.0.1.0", getpid(), message).size());
    log.Write(message);
  }
  const std::string folder = temp / "TarnGames/DOZizizoz";
  EXPECT_EQ(FilesIn(folder),
            (std::vector<std::string>{"DOZizizoz.log", "DOZizizoz.log.lock", "DOZizizoz.old.log"}));
  const std::vector<std::string> older = LinesOf(folder + "/DOZizizoz.old.log");
  const std::vector<std::string> current = LinesOf(folder + "/DOZizizoz.log");
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(current.empty());
  // Each file ends at the first line that took it past the bound.
  EXPECT_LE(std::filesystem::file_size(folder + "/DOZizizoz.old.log"), bound + longest);
  EXPECT_GT(std::filesystem::file_size(folder + "/DOZizizoz.old.log"), bound);
  EXPECT_LE(std::filesystem::file_size(folder + "/DOZizizoz.log"), bound + longest);
  // The two files hold the last lines, consecutive, the newest last.
  std::vector<std::string> kept = older;
  kept.insert(kept.end(), current.begin(), current.end());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(NumberOf(kept[i]), count - static_cast<int>(kept.size()) + static_cast<int>(i))
        << kept[i];
  }
}

// Four copies append at once: every line arrives whole, each copy's lines in
// their order; with a small bound they rotate while the others write.
TEST(LinuxLogFile, ProcessesWritingAtOnceLeaveWholeLines) {
  struct Case {
    const char* name;
    std::uint64_t bound;
  };
  const Case cases[] = {{"no_rotation", 64 * 1024 * 1024}, {"rotating", 32 * 1024}};
  const int writers = 4;
  const int count = 1500;
  for (const Case& c : cases) {
    const TempDir temp;
    std::vector<std::unique_ptr<testsupport::Child>> children;
    for (int w = 0; w < writers; ++w) {
      children.push_back(std::make_unique<testsupport::Child>(
          std::vector<std::string>{LOG_WRITER_PATH,
                                   std::string(static_cast<std::size_t>(w + 1), 'w'),
                                   std::to_string(count), std::to_string(c.bound)},
          std::map<std::string, std::string>{{"XDG_STATE_HOME", temp.path()}}));
    }
    for (auto& child : children) {
      EXPECT_EQ(child->Wait(std::chrono::minutes(3)), 0) << c.name;
    }
    const std::string folder = temp / "TarnGames/DOZizizoz";
    std::vector<std::string> lines = LinesOf(folder + "/DOZizizoz.old.log");
    const std::vector<std::string> current = LinesOf(folder + "/DOZizizoz.log");
    lines.insert(lines.end(), current.begin(), current.end());
    const std::regex whole(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 9\.8\.7\.6 pid \d+: writer (w+) line (\d+) ([a-z])+ end$)");
    std::map<std::string, int> last;
    for (const std::string& line : lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, whole)) << c.name << ": " << line;
      const std::string tag = match[1];
      const int number = std::stoi(match[2]);
      const auto seen = last.find(tag);
      if (seen != last.end()) {
        EXPECT_GT(number, seen->second) << c.name << ": " << line;
      }
      last[tag] = number;
    }
    if (c.bound > 1024 * 1024) {
      // Nothing lost either.
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(writers * count)) << c.name;
      ASSERT_EQ(last.size(), static_cast<std::size_t>(writers)) << c.name;
      for (const auto& [tag, number] : last) EXPECT_EQ(number, count - 1) << c.name << " " << tag;
    } else {
      // Older lines are dropped on purpose: a copy that ended early may be gone.
      EXPECT_FALSE(lines.empty()) << c.name;
      EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"DOZizizoz.log", "DOZizizoz.log.lock",
                                                           "DOZizizoz.old.log"}))
          << c.name;
    }
  }
}

}  // namespace
