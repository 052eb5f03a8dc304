// The diagnostic log over each backend's log file, against real files and
// processes: an unwritable place, rotation at the bound, and several
// processes appending at once. Each backend's test program compiles these
// cases with its own tests/log/LogFileSuite.h hooks.
#include "tests/log/LogFileSuite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/DiagnosticLog.h"
#include "tests/support/SuiteFiles.h"

namespace {

using testsupport::TempFolder;

const std::filesystem::path kLogFolder = std::filesystem::path("TarnGames") / "DOZizizoz";
const std::vector<std::string> kRotatedFiles = {"DOZizizoz.log", "DOZizizoz.log.lock",
                                                "DOZizizoz.old.log"};

std::vector<std::string> LinesOf(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadWholeFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The older file's lines, then the current file's.
std::vector<std::string> LogLines(const std::filesystem::path& folder) {
  std::vector<std::string> lines = LinesOf(folder / "DOZizizoz.old.log");
  const std::vector<std::string> current = LinesOf(folder / "DOZizizoz.log");
  lines.insert(lines.end(), current.begin(), current.end());
  return lines;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int NumberOf(const std::string& line) {
  static const std::regex number(R"(: line (\d+)$)");
  std::smatch match;
  return std::regex_search(line, match, number) ? std::stoi(match[1]) : -1;
}

// A file where a folder should be stops even an administrator, unlike a
// folder's access rights.
TEST(LogFile, AnUnwritablePlaceMeansNoLog) {
  const TempFolder temp;
  ASSERT_TRUE(testsupport::WriteWholeFile(temp / "file", "not a folder"));
  for (const std::filesystem::path& place : {temp / "file", temp / "file" / "state"}) {
    const logsuite::ScopedLogPlace scoped(place);
    CDiagnosticLog log(platform::SystemLogFile(), logsuite::PathSeparator(), "1.0.1.0");
    EXPECT_FALSE(log.Open()) << place;
    log.Write("start: nowhere to go");
  }
  EXPECT_EQ(FilesIn(temp.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(testsupport::ReadWholeFile(temp / "file"), "not a folder");
}

// Something in the log's place that is not a file of its own (a link to
// someone else's file, a folder) gets no line and holds nothing up.
TEST(LogFile, ALinkOrAFolderInTheLogsPlaceGetsNoLine) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "link to a file outside" : "folder");
    const TempFolder temp;
    const TempFolder outside;
    ASSERT_TRUE(testsupport::WriteWholeFile(outside / "theirs", "their bytes"));
    const logsuite::ScopedLogPlace scoped(temp.path());
    const std::filesystem::path folder = temp.path() / kLogFolder;
    std::filesystem::create_directories(folder);
    const std::filesystem::path place = folder / "DOZizizoz.log";
    if (link) {
      if (!testsupport::MakeSymbolicLink(outside / "theirs", place, false)) {
        std::printf("no symbolic links here: the link case not run\n");
        continue;
      }
    } else {
      std::filesystem::create_directory(place);
    }
    const std::filesystem::file_type before = std::filesystem::symlink_status(place).type();
    CDiagnosticLog log(platform::SystemLogFile(), logsuite::PathSeparator(), "1.0.1.0");
    ASSERT_TRUE(log.Open());
    log.Write("start: one line");
    EXPECT_EQ(testsupport::ReadWholeFile(outside / "theirs"), "their bytes");
    EXPECT_EQ(std::filesystem::symlink_status(place).type(), before);
  }
}

TEST(LogFile, RotatesAtTheBoundKeepingOneOlderFile) {
  const TempFolder temp;
  const logsuite::ScopedLogPlace scoped(temp.path());
  const std::uint64_t bound = 4096;
  CDiagnosticLog log(platform::SystemLogFile(), logsuite::PathSeparator(), "1.0.1.0", bound);
  ASSERT_TRUE(log.Open());
  const int count = 500;
  std::size_t longest = 0;
  for (int i = 0; i < count; ++i) {
    const std::string message = "line " + std::to_string(i);
    longest = std::max(longest, CDiagnosticLog::FormatLine(0, "1.0.1.0", 99999, message).size());
    log.Write(message);
  }
  const std::filesystem::path folder = temp.path() / kLogFolder;
  EXPECT_EQ(FilesIn(folder), kRotatedFiles);
  ASSERT_FALSE(LinesOf(folder / "DOZizizoz.old.log").empty());
  ASSERT_FALSE(LinesOf(folder / "DOZizizoz.log").empty());
  // Each file ends at the first line that took it past the bound.
  EXPECT_GT(std::filesystem::file_size(folder / "DOZizizoz.old.log"), bound);
  EXPECT_LE(std::filesystem::file_size(folder / "DOZizizoz.old.log"), bound + longest);
  EXPECT_LE(std::filesystem::file_size(folder / "DOZizizoz.log"), bound + longest);
  // The two files hold the last lines, consecutive, the newest last.
  const std::vector<std::string> kept = LogLines(folder);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(NumberOf(kept[i]), count - static_cast<int>(kept.size()) + static_cast<int>(i))
        << kept[i];
  }
}

// Four copies append at once: every line arrives whole, each copy's lines in
// their order; with a small bound they rotate while the others write.
TEST(LogFile, ProcessesWritingAtOnceLeaveWholeLines) {
  struct Case {
    const char* name;
    std::uint64_t bound;
  };
  const Case cases[] = {{"no_rotation", 64 * 1024 * 1024}, {"rotating", 32 * 1024}};
  const int writers = 4;
  const int count = logsuite::WriterLines();
  for (const Case& c : cases) {
    const TempFolder temp;
    const logsuite::ScopedLogPlace scoped(temp.path());
    ASSERT_TRUE(logsuite::RunWritersAtOnce(writers, count, c.bound)) << c.name;
    const std::filesystem::path folder = temp.path() / kLogFolder;
    const std::vector<std::string> lines = LogLines(folder);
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
      // Nothing lost either.
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(writers * count)) << c.name;
      ASSERT_EQ(last.size(), static_cast<std::size_t>(writers)) << c.name;
      for (const auto& [tag, number] : last) EXPECT_EQ(number, count - 1) << c.name << " " << tag;
    } else {
      // Older lines are dropped on purpose: a copy that ended early may be gone.
      EXPECT_FALSE(lines.empty()) << c.name;
      EXPECT_EQ(FilesIn(folder), kRotatedFiles) << c.name;
    }
  }
}

}  // namespace
