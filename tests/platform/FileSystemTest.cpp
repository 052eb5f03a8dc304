// The Linux file system backend for real, in temporary folders: the
// self-update's swap and the copy used where a file system has no hard links.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/linux/FileCopy.h"
#include "tests/support/Process.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class Swap : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(m_program, "running build", 0755);
    WriteFile(m_new, "new build", 0755);
  }
  bool Install() {
    std::uint32_t error = 0;
    return platform::SystemFileSystem().InstallNewCopy(
        platform::FromUtf8(m_new), platform::FromUtf8(m_program), platform::FromUtf8(m_old),
        [this] { ++m_pauses; }, error);
  }
  TempDir m_dir;
  std::string m_program = m_dir / "Do Zi";
  std::string m_new = m_dir / "Do Zi.ex_";
  std::string m_old = m_dir / "Do Zi.e__";
  int m_pauses = 0;
};

// The running file itself (its inode) keeps a name throughout: it gets the old
// copy's name before the new copy takes the program's.
TEST_F(Swap, NewCopyTakesTheProgramsPathAndTheRunningFileKeepsTheOldName) {
  const ino_t running = InodeOf(m_program);
  ASSERT_TRUE(Install());
  EXPECT_EQ(ReadFile(m_program), "new build");
  EXPECT_EQ(ReadFile(m_old), "running build");
  EXPECT_EQ(InodeOf(m_old), running);
  EXPECT_FALSE(Exists(m_new));
  EXPECT_EQ(m_pauses, 1);
}

TEST_F(Swap, FailedSwapLeavesTheFilesAsTheyWere) {
  WriteFile(m_old, "left over");  // an old copy that was not removed
  EXPECT_FALSE(Install());
  EXPECT_EQ(ReadFile(m_program), "running build");
  EXPECT_EQ(ReadFile(m_old), "left over");
  EXPECT_EQ(ReadFile(m_new), "new build");
  EXPECT_EQ(m_pauses, 0);

  ASSERT_EQ(unlink(m_old.c_str()), 0);
  ASSERT_EQ(unlink(m_new.c_str()), 0);  // the new copy vanished before its rename
  EXPECT_FALSE(Install());
  EXPECT_EQ(ReadFile(m_program), "running build");
  EXPECT_FALSE(Exists(m_old));
  EXPECT_EQ(m_pauses, 2);
}

// Undoing the swap gives the program's path back to the running file itself
// (its inode) in one rename; the new copy is gone with its name. With nothing
// to undo, nothing changes.
TEST_F(Swap, UndoGivesThePathBackToTheRunningFile) {
  const ino_t running = InodeOf(m_program);
  ASSERT_TRUE(Install());
  std::uint32_t error = 0;
  platform::IFileSystem& files = platform::SystemFileSystem();
  ASSERT_TRUE(files.UndoInstall(platform::FromUtf8(m_new), platform::FromUtf8(m_program),
                                platform::FromUtf8(m_old), error))
      << error;
  EXPECT_EQ(ReadFile(m_program), "running build");
  EXPECT_EQ(InodeOf(m_program), running);
  EXPECT_FALSE(Exists(m_old));
  EXPECT_FALSE(Exists(m_new));

  EXPECT_FALSE(files.UndoInstall(platform::FromUtf8(m_new), platform::FromUtf8(m_program),
                                 platform::FromUtf8(m_old), error));
  EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(ReadFile(m_program), "running build");
}

// A file-size limit makes a write come back short before the next one fails
// with EFBIG: the copy goes on after the short write and reports the errno of
// the call that failed, leaving nothing behind.
TEST(FileCopy, ShortWriteIsProgressAndTheFailureCarriesItsOwnError) {
  TempDir dir;
  const std::string source = dir / "source";
  const std::string target = dir / "target";
  WriteFile(source, std::string(200000, 'x'));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    errno = 0;
    std::uint32_t error = 0;
    if (platform::CopyFileNoReplace(source, target, error)) _exit(11);
    if (Exists(target)) _exit(12);
    _exit(error == EFBIG ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: copied, 12: left a file, 13: wrong error";

  std::uint32_t error = 0;
  ASSERT_TRUE(platform::CopyFileNoReplace(source, target, error));
  EXPECT_EQ(ReadFile(target), ReadFile(source));
  EXPECT_FALSE(platform::CopyFileNoReplace(source, target, error));  // never replaces
  EXPECT_EQ(error, static_cast<std::uint32_t>(EEXIST));
}

}  // namespace
