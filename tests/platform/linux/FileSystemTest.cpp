// The Linux file system backend under the suite of platform/FileSystem.h
// (FileSystemSuite.cpp), and the copy it uses where a file system has no hard
// links.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/common/Text.h"
#include "platform/linux/FileCopy.h"
#include "tests/platform/FileSystemSuite.h"
#include "tests/support/Process.h"

namespace fssuite {

SystemErrors Errors() {
  return {static_cast<std::uint32_t>(EEXIST), static_cast<std::uint32_t>(ENOENT),
          static_cast<std::uint32_t>(EWOULDBLOCK)};
}

std::uint64_t FileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The pause before the rename, then the one on the undoing side after it failed.
int PausesWhenTheNewCopyIsGone() { return 2; }

}  // namespace fssuite

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A FIFO where the download or its validator goes: no open waits on it or
// takes it, and clearing removes it.
TEST(FileSystem, ExclusiveFileNeverWaitsOnAFifoAndClearingRemovesIt) {
  for (const auto mode : {platform::OpenMode::OpenExisting, platform::OpenMode::CreateAlways}) {
    TempDir dir;
    const std::string fifo = dir / "DOZizizoz.ex_.validator";
    std::unique_ptr<platform::IFile> file;
    std::uint32_t error = 0;
    EXPECT_TRUE(testsupport::ReturnsBesideAFifo(fifo, [&] {
      file = platform::SystemFileSystem().OpenExclusive(platform::FromUtf8(fifo), mode, error);
      if (file) {
        char byte = 0;
        std::size_t got = 0;
        file->Read(&byte, 1, got, error);  // what a validator's reader does next
      }
    }));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENXIO));
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    error = 0;
    EXPECT_TRUE(platform::SystemFileSystem().ClearNonRegular(platform::FromUtf8(fifo), error));
    EXPECT_FALSE(Exists(fifo));
  }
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
