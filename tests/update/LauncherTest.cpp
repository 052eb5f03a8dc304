// ExecuteProgram for real: the started program receives exactly the command
// line, in the caller's folder and environment, with no extra descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "platform/common/Text.h"
#include "platform/linux/Arguments.h"
#include "tests/support/Process.h"
#include "tests/update/UpdateTestFiles.h"
#include "update/ProgramLauncher.h"

namespace {

// Processes whose parent is this one, zombies included, from /proc.
int ChildrenOfThisProcess() {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string line = testsupport::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + nameEnd + 1, " %c %d", &state, &parent) == 2 &&
        parent == getpid())
      ++count;
  }
  closedir(proc);
  return count;
}

class FakeLauncher final : public platform::IProcessLauncher {
 public:
  class Child final : public platform::IChildProcess {
   public:
    std::uint32_t Id() const override { return 1; }
    std::intptr_t WaitHandle() const override { return -1; }
    void End() override {}
  };
  std::unique_ptr<platform::IChildProcess> Start(const std::wstring& commandLine) override {
    seen = commandLine;
    return std::make_unique<Child>();
  }
  std::wstring seen;
};

TEST(ProgramLauncher, FormatsQuotedPathSpaceAndParametersWithoutCut) {
  FakeLauncher launcher;
  ASSERT_TRUE(
      ExecuteProgram(launcher, L"/opt/g/DOZizizoz", L"-env=TarnGameStarter,vorn,game.exe,30"));
  EXPECT_EQ(launcher.seen, L"\"/opt/g/DOZizizoz\" -env=TarnGameStarter,vorn,game.exe,30");
  ASSERT_TRUE(ExecuteProgram(launcher, L"/opt/g/DOZizizoz", L""));
  EXPECT_EQ(launcher.seen, L"\"/opt/g/DOZizizoz\" ");
  const std::wstring longText(5000, L'x');
  ASSERT_TRUE(ExecuteProgram(launcher, L"/p", longText));
  EXPECT_EQ(launcher.seen, L"\"/p\" " + longText);
}

TEST(ProgramLauncher, RefusesAPathThatCannotStandInQuotes) {
  FakeLauncher launcher;
  EXPECT_FALSE(ExecuteProgram(launcher, L"/opt/a\"b", L"x"));
  EXPECT_FALSE(ExecuteProgram(launcher, L"", L"x"));
  EXPECT_TRUE(launcher.seen.empty());
}

class RealLaunch : public testing::Test {
 protected:
  void SetUp() override {
    m_record = m_dir / "record";
    setenv("DZ_ARG_RECORD", m_record.c_str(), 1);
  }
  void TearDown() override { unsetenv("DZ_ARG_RECORD"); }
  std::vector<std::string> Recorded() {
    EXPECT_TRUE(testsupport::WaitUntil([&] { return access(m_record.c_str(), F_OK) == 0; },
                                       std::chrono::seconds(10)));
    return updatetest::Lines(testsupport::ReadFile(m_record));
  }
  testsupport::TempDir m_dir;
  std::string m_record;
};

TEST_F(RealLaunch, ProgramReceivesExactlyTheCommandLine) {
  ASSERT_EQ(mkdir((m_dir / "game folder").c_str(), 0755), 0);
  const std::string program = m_dir / "game folder/Do Zi";
  ASSERT_TRUE(updatetest::MakeProgram(program, ""));
  // Arguments as the starter might pass them, joined the program's own way.
  const std::vector<std::wstring> arguments = {L"-env=TarnGameStarter,vorn, my game.exe ,30",
                                               L"say \"hi\"",
                                               L"back\\slash\\",
                                               L"",
                                               L"tab\there",
                                               L"유니코드"};
  const std::wstring commandLine = platform::JoinArguments(arguments);

  // A descriptor the caller forgot to mark close-on-exec must not reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const bool started =
      ExecuteProgram(platform::SystemProcessLauncher(), platform::FromUtf8(program), commandLine);
  close(leaked);
  ASSERT_TRUE(started);

  const std::vector<std::string> lines = Recorded();
  ASSERT_GE(lines.size(), 3u);
  char folder[4096];
  ASSERT_NE(getcwd(folder, sizeof(folder)), nullptr);
  EXPECT_EQ(lines[0], folder);
  EXPECT_EQ(lines[1], "0 1 2 ");
  EXPECT_EQ(lines[2], program);
  // The started program's own text, joined from what it received.
  std::vector<std::wstring> received;
  for (std::size_t i = 3; i < lines.size(); ++i) received.push_back(platform::FromUtf8(lines[i]));
  EXPECT_EQ(platform::JoinArguments(received), commandLine);
}

TEST_F(RealLaunch, MissingOrNotRunnableProgramFails) {
  EXPECT_FALSE(ExecuteProgram(platform::SystemProcessLauncher(),
                              platform::FromUtf8(m_dir / "missing"), L"a"));
  const std::string text = m_dir / "text";
  testsupport::WriteFile(text, "not a program", 0644);
  EXPECT_FALSE(ExecuteProgram(platform::SystemProcessLauncher(), platform::FromUtf8(text), L"a"));
  EXPECT_FALSE(
      ExecuteProgram(platform::SystemProcessLauncher(), platform::FromUtf8(m_dir.path()), L"a"));
}

// Short of address space no thread with a default stack can be made: the
// start still reports the child it made, and the caller goes on (it used to
// end with an exception from the thread that reaps the child).
TEST_F(RealLaunch, StartSucceedsWhenNoDefaultThreadFits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
  const std::string program = m_dir / "prog";
  ASSERT_TRUE(updatetest::MakeProgram(program, ""));
  std::uint64_t mappedKb = 0;
  std::istringstream status(testsupport::ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) mappedKb = std::stoull(line.substr(7));
  }
  ASSERT_GT(mappedKb, 0u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t bytes = (mappedKb + 4096) * 1024;  // 4 MB more than is mapped now
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const bool started =
        ExecuteProgram(platform::SystemProcessLauncher(), platform::FromUtf8(program), L"x");
    _exit(started ? 0 : 1);
  }
  int result = 0;
  ASSERT_EQ(waitpid(child, &result, 0), child);
  EXPECT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0) << "status " << result;
  Recorded();
}

TEST_F(RealLaunch, ChildIsReapedWithoutTheCallerWaiting) {
  const std::string program = m_dir / "prog";
  ASSERT_TRUE(updatetest::MakeProgram(program, ""));
  ASSERT_TRUE(ExecuteProgram(platform::SystemProcessLauncher(), platform::FromUtf8(program), L"x"));
  Recorded();
  // Once it has ended, no child of ours is left, not even as a zombie; the
  // test never collects it itself.
  EXPECT_TRUE(testsupport::WaitUntil([] { return ChildrenOfThisProcess() == 0; },
                                     std::chrono::seconds(10)));
}

// Whether `pid` is gone or only a zombie.
bool Ended(pid_t pid) {
  const std::string line = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = line.rfind(')');
  return nameEnd == std::string::npos || line.compare(nameEnd + 1, 3, " Z ") == 0;
}

pid_t PidIn(const std::string& file) {
  if (!testsupport::WaitUntil([&] { return !testsupport::ReadFile(file).empty(); },
                              std::chrono::seconds(10))) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(testsupport::ReadFile(file)));
}

// A tied start is the self-update's trial of a new copy: ending it ends what
// it started too, and a starter that dies (however) takes it along.
TEST_F(RealLaunch, TiedChildEndsWithWhatItStartedAndWithItsStarter) {
  const std::string script = m_dir / "tied";
  const std::string grandchild = m_dir / "grandchild";
  testsupport::WriteFile(script,
                         "#!/bin/sh\nsleep 300 &\necho $! > '" + grandchild + ".part'\nmv '" +
                             grandchild + ".part' '" + grandchild + "'\nwait\n",
                         0755);
  std::unique_ptr<platform::IChildProcess> child =
      StartProgram(platform::SystemProcessLauncher(), platform::FromUtf8(script), L"", true);
  ASSERT_NE(child, nullptr);
  const pid_t started = PidIn(grandchild);
  ASSERT_GT(started, 0);
  child->End();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Ended(started); }, std::chrono::seconds(10)))
      << "what the tied child started outlived it";
  kill(started, SIGKILL);

  // A starter killed outright: its tied child goes with it. The starter is a
  // program of its own (a fork of this threaded test could not start the
  // reaper's thread under ThreadSanitizer).
  const std::string self = m_dir / "self";
  const std::string own = m_dir / "own";
  testsupport::WriteFile(self,
                         "#!/bin/sh\necho $$ > '" + own + ".part'\nmv '" + own + ".part' '" + own +
                             "'\nexec sleep 300\n",
                         0755);
  std::unique_ptr<platform::IChildProcess> starter = platform::SystemProcessLauncher().Start(
      L"\"" + platform::FromUtf8(DZ_TIED_STARTER_PATH) + L"\" " + platform::FromUtf8(self));
  ASSERT_NE(starter, nullptr);
  const pid_t trial = PidIn(own);
  ASSERT_GT(trial, 0);
  starter->End();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Ended(trial); }, std::chrono::seconds(60)))
      << "the tied child outlived its starter";
  kill(trial, SIGKILL);
}

TEST_F(RealLaunch, TiedStartOfAProgramThatCannotRunFails) {
  EXPECT_EQ(StartProgram(platform::SystemProcessLauncher(), platform::FromUtf8(m_dir / "missing"),
                         L"a", true),
            nullptr);
  const std::string text = m_dir / "text";
  testsupport::WriteFile(text, "not a program", 0755);
  EXPECT_EQ(StartProgram(platform::SystemProcessLauncher(), platform::FromUtf8(text), L"a", true),
            nullptr);
}

}  // namespace
