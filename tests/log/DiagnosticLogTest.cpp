// The diagnostic log's writer over a recording fake of the system side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/DiagnosticLog.h"

namespace {

// Checks how CDiagnosticLog builds lines, picks its folder, and reacts to failed appends and a
// full file, without touching a disk. A test sets the fake's fields, opens the log, writes through
// it, then reads back what the fake recorded. The fake's clock stands still and its process id is
// fixed, so whole lines can be compared exactly. Its folder fields must be set before Open and its
// append switch before the Write it should affect.
class FakeLogFile final : public platform::ILogFile {
 public:
  std::wstring UserStateFolder() override { return stateFolder; }
  bool CreateFolders(const std::wstring& folder) override {
    createdFolders.push_back(folder);
    return foldersWork;
  }
  bool AppendWhole(const std::wstring& path, std::string_view bytes,
                   std::uint64_t& sizeAfter) override {
    // Counted before the failure check, so a test can tell an attempt that failed from no attempt
    // at all.
    ++appendCalls;
    if (!appendWorks) return false;
    paths.push_back(path);
    lines.emplace_back(bytes);
    // The running size is what the log learns through sizeAfter. A failed append leaves both
    // untouched.
    size += bytes.size();
    sizeAfter = size;
    return true;
  }
  bool RotateIfLarger(const std::wstring& path, const std::wstring& olderPath,
                      const std::wstring& lockPath, std::uint64_t bound) override {
    // The bound is recorded but not compared with the size, so a rotation in this list means the
    // log itself decided that one was due.
    rotations.push_back(path + L"|" + olderPath + L"|" + lockPath + L"|" + std::to_wstring(bound));
    size = 0;
    return true;
  }
  std::uint32_t CurrentProcessId() override { return 4242; }
  std::int64_t NowMilliseconds() override { return nowMs; }

  std::wstring stateFolder = L"/home/u/.local/state";
  bool foldersWork = true;
  bool appendWorks = true;
  std::int64_t nowMs = 1798905782123;  // 2027-01-02T16:03:02.123Z
  std::uint64_t size = 0;
  int appendCalls = 0;
  std::vector<std::wstring> createdFolders;
  std::vector<std::wstring> paths;
  std::vector<std::string> lines;
  std::vector<std::wstring> rotations;
};

struct LineCase {
  const char* name;
  std::int64_t nowMs;
  std::string message;
  std::string expected;
};

TEST(DiagnosticLogLine, StampVersionProcessAndEscapedMessage) {
  // Leaves one byte of room below the limit, so the three-byte character appended in the last case
  // cannot fit.
  const std::string cut(CDiagnosticLog::kMessageLimit - 1, 'a');
  const LineCase cases[] = {
      {"epoch", 0, "x", "1970-01-01T00:00:00.000Z 1.0.1.0 pid 7: x\n"},
      {"a_day_in_2027", 1798905782123, "update: version text read",
       "2027-01-02T16:03:02.123Z 1.0.1.0 pid 7: update: version text read\n"},
      {"leap_day", 1709251199999, "", "2024-02-29T23:59:59.999Z 1.0.1.0 pid 7: \n"},
      {"line_ends_and_controls_escaped", 0, "a\nb\r\tc\x7f",
       "1970-01-01T00:00:00.000Z 1.0.1.0 pid 7: a\\x0ab\\x0d\\x09c\\x7f\n"},
      {"utf8_kept", 0, "\xEC\x84\xA4\xEC\xB9\x98",
       "1970-01-01T00:00:00.000Z 1.0.1.0 pid 7: 설치\n"},
      // A character that would cross the limit goes whole.
      {"cut_before_a_character_at_the_limit", 0, cut + "\xEC\x84\xA4",
       "1970-01-01T00:00:00.000Z 1.0.1.0 pid 7: " + cut + "\n"},
  };
  for (const LineCase& c : cases) {
    // FormatLine takes the time, version and process id as arguments, so these cases need neither
    // the fake nor an open log.
    EXPECT_EQ(CDiagnosticLog::FormatLine(c.nowMs, "1.0.1.0", 7, c.message), c.expected) << c.name;
  }
}

TEST(DiagnosticLogLine, QuotedTextIsCutAndMarked) {
  EXPECT_EQ(LogQuoted(L"game.exe"), "\"game.exe\"");
  // The three dots come on top of the limit: with 3, "abcdef" keeps three characters and then gets
  // the mark, inside the quotes.
  EXPECT_EQ(LogQuoted(L"abcdef", 3), "\"abc...\"");
  // Wide text comes out as UTF-8: two characters become six bytes.
  EXPECT_EQ(LogQuoted(L"설치"), "\"\xEC\x84\xA4\xEC\xB9\x98\"");
}

TEST(DiagnosticLog, WritesWholeLinesUnderThePortalAndProgramFolder) {
  FakeLogFile system;
  CDiagnosticLog log(system, L'/', "1.0.1.0");
  ASSERT_TRUE(log.Open());
  // One call with the full path is expected, so CreateFolders has to make the missing parents too.
  EXPECT_EQ(system.createdFolders,
            std::vector<std::wstring>{L"/home/u/.local/state/TarnGames/DOZizizoz"});
  EXPECT_EQ(log.Path(), L"/home/u/.local/state/TarnGames/DOZizizoz/DOZizizoz.log");
  LogPrintf(log, "update: download result %d", 404);
  // Stops the test here if nothing was written, since the next checks index the first element.
  ASSERT_EQ(system.lines.size(), 1u);
  EXPECT_EQ(system.lines[0],
            "2027-01-02T16:03:02.123Z 1.0.1.0 pid 4242: update: download result 404\n");
  EXPECT_EQ(system.paths[0], log.Path());
}

// Covers both ways Open can fail: an empty state folder, even though folders could be made, and a
// folder that cannot be made.
TEST(DiagnosticLog, NoPlaceMeansNoLogAndNothingElse) {
  struct Case {
    const char* name;
    std::wstring stateFolder;
    bool foldersWork;
  };
  const Case cases[] = {
      {"no_state_folder", L"", true},
      {"folder_cannot_be_made", L"C:\\Users\\u\\AppData\\Local", false},
  };
  for (const Case& c : cases) {
    FakeLogFile system;
    system.stateFolder = c.stateFolder;
    system.foldersWork = c.foldersWork;
    CDiagnosticLog log(system, L'\\', "1.0.1.0");
    EXPECT_FALSE(log.Open()) << c.name;
    EXPECT_TRUE(log.Path().empty()) << c.name;
    // Write must stay harmless after a failed Open, since callers need not check for a log first.
    log.Write("start: launch argument accepted");
    EXPECT_EQ(system.appendCalls, 0) << c.name;
  }
}

// A full disk drops the lines it has no room for, and takes the next once it has.
TEST(DiagnosticLog, AFailedAppendDropsThatLineOnly) {
  FakeLogFile system;
  CDiagnosticLog log(system, L'/', "1.0.1.0");
  ASSERT_TRUE(log.Open());
  system.appendWorks = false;
  log.Write("one");
  system.appendWorks = true;
  log.Write("two");
  // Two attempts for two messages show that the failed line is not tried again, neither at once
  // nor ahead of the next one.
  EXPECT_EQ(system.appendCalls, 2);
  ASSERT_EQ(system.lines.size(), 1u);
  EXPECT_TRUE(system.lines[0].ends_with(": two\n"));
}

TEST(DiagnosticLog, RotatesOnlyOnceTheFileIsPastTheBound) {
  FakeLogFile system;
  const std::uint64_t bound = 100;
  CDiagnosticLog log(system, L'\\', "1.0.1.0", bound);
  // Ends in a separator on purpose: the paths expected below have a single backslash there, so the
  // log must not add a second.
  system.stateFolder = L"C:\\Users\\u\\AppData\\Local\\";
  ASSERT_TRUE(log.Open());
  // With the fixed clock each line has the same length, 45 bytes here: 43 for the stamp, version
  // and process id, then "x" and the line end.
  const std::string line = CDiagnosticLog::FormatLine(system.nowMs, "1.0.1.0", 4242, "x");
  std::size_t written = 0;
  // Writes as many lines as fit within the bound: two make 90 bytes, and a third would make 135,
  // past 100.
  while ((written + 1) * line.size() <= bound) {
    log.Write("x");
    ++written;
  }
  EXPECT_TRUE(system.rotations.empty());
  // This line takes the file to 135 bytes. It is still appended whole, and the rotation follows
  // within the same Write.
  log.Write("x");
  const std::wstring folder = L"C:\\Users\\u\\AppData\\Local\\TarnGames\\DOZizizoz\\";
  // A one-element list also checks that the rotation was asked for once, with the current, older
  // and lock paths and the bound in that order.
  EXPECT_EQ(system.rotations,
            std::vector<std::wstring>{folder + L"DOZizizoz.log|" + folder + L"DOZizizoz.old.log|" +
                                      folder + L"DOZizizoz.log.lock|100"});
}

}  // namespace
