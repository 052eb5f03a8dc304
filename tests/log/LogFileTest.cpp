// The Linux backend of the diagnostic log: where its state folder is and what
// it makes there; the cases every backend runs are in LogFileSuite.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/common/Text.h"
#include "tests/log/LogFileSuite.h"
#include "tests/support/Process.h"

namespace {

using testsupport::TempDir;

// Runs the real log over platform::SystemLogFile() in temporary folders and checks the resulting
// paths, access rights and file types with stat. ScopedEnv steers each test by changing the
// environment, which the whole process shares, so it has to stay alive while the log is opened and
// while child processes start. The logsuite definitions at the end build on the same class, which
// is how the shared cases and their writer processes reach the chosen folder.
std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  // A file that does not exist reads as no lines, so a caller sees a failed count rather than a
  // read error.
  if (!std::filesystem::exists(path)) return lines;
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets an environment variable for one scope (nullptr: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned.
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
  // Only the pointer is kept, so the name must outlive this object; the callers pass literals.
  const char* m_name;
  // Empty means the variable was not set, which differs from being set to an empty string; the
  // destructor restores either state.
  std::optional<std::string> m_old;
};

// A relative XDG_STATE_HOME counts as unset, a trailing slash in HOME is not doubled, and with
// neither variable the result is empty, which Open treats as no place for a log.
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
    // The backend is asked again under each environment, so an answer remembered from the first
    // case would fail the later ones.
    EXPECT_EQ(platform::SystemLogFile().UserStateFolder(), c.expected) << c.name;
  }
}

TEST(LinuxLogFile, MakesTheFolderForTheUserAlone) {
  const TempDir temp;
  // The "state" folder does not exist yet, so Open has to make it as well as the two below it.
  const ScopedEnv state("XDG_STATE_HOME", (temp / "state").c_str());
  CDiagnosticLog log(platform::SystemLogFile(), L'/', "1.0.1.0");
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(log.Path(), platform::FromUtf8(temp / "state/TarnGames/DOZizizoz/DOZizizoz.log"));
  log.Write("start: one line");
  struct stat info {};
  ASSERT_EQ(stat((temp / "state/TarnGames/DOZizizoz").c_str(), &info), 0);
  // The mask drops the file type bits. A folder made with the usual 0777 under umask 022 would
  // show 0755 here.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(platform::ToUtf8(log.Path()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::vector<std::string> lines = LinesOf(platform::ToUtf8(log.Path()));
  ASSERT_EQ(lines.size(), 1u);
  // The time stamp comes from the real clock, so only the rest of the line is compared.
  EXPECT_TRUE(lines[0].ends_with(" 1.0.1.0 pid " + std::to_string(getpid()) + ": start: one line"));
}

// A FIFO in the log's place, or in its lock file's, holds nothing up: the
// line is dropped and the FIFO stays the user's.
TEST(LinuxLogFile, AFifoInTheLogsPlaceHoldsNothingUp) {
  for (const char* name : {"DOZizizoz.log", "DOZizizoz.log.lock"}) {
    SCOPED_TRACE(name);
    const TempDir temp;
    const ScopedEnv state("XDG_STATE_HOME", temp.path().c_str());
    const std::string folder = temp / "TarnGames/DOZizizoz";
    std::filesystem::create_directories(folder);
    // The lock is taken only once the log has passed its bound.
    const bool lock = std::string(name).ends_with(".lock");
    // A bound of 10 is passed by the first line, whose stamp alone has 24 characters, so the lock
    // file is reached. Two lines stay far below 200 KB, so the other case tests the log file by
    // itself.
    CDiagnosticLog log(platform::SystemLogFile(), L'/', "1.0.1.0", lock ? 10 : 200 * 1024);
    ASSERT_TRUE(log.Open());
    EXPECT_TRUE(testsupport::ReturnsBesideAFifo(folder + "/" + name, [&] {
      log.Write("start: one line");
      log.Write("start: a second line");
    }));
    struct stat info {};
    // lstat looks at the entry itself, so a link put in the FIFO's place would not pass for it.
    ASSERT_EQ(lstat((folder + "/" + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
  }
}

}  // namespace

namespace logsuite {

struct ScopedLogPlace::Saved {
  explicit Saved(const std::filesystem::path& folder)
      : env("XDG_STATE_HOME", folder.string().c_str()) {}
  ScopedEnv env;
};

ScopedLogPlace::ScopedLogPlace(const std::filesystem::path& folder)
    : m_saved(std::make_unique<Saved>(folder)) {}
// Defined here, where Saved is complete, as unique_ptr needs to delete it; that deletion restores
// the variable.
ScopedLogPlace::~ScopedLogPlace() = default;

bool RunWritersAtOnce(int writers, int count, std::uint64_t bound) {
  std::vector<std::unique_ptr<testsupport::Child>> children;
  for (int w = 0; w < writers; ++w) {
    // The tag's length tells the writers apart: writer 0 is "w", writer 2 is "www". All are
    // started before the first wait, so they overlap.
    children.push_back(std::make_unique<testsupport::Child>(
        std::vector<std::string>{LOG_WRITER_PATH, std::string(static_cast<std::size_t>(w + 1), 'w'),
                                 std::to_string(count), std::to_string(bound)}));
  }
  bool ok = true;
  // Wait stands before "&& ok" so that it runs for each child even after one has failed; the other
  // way round, the rest would be skipped.
  for (auto& child : children) ok = child->Wait(std::chrono::minutes(3)) == 0 && ok;
  return ok;
}

// Four writers give 6000 lines of over 180 bytes, about 1 MB: many times the suite's 32 KB bound
// and far below its 64 MB one.
int WriterLines() { return 1500; }

wchar_t PathSeparator() { return L'/'; }

}  // namespace logsuite
