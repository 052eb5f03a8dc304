// The file system backend for real, in temporary folders: kinds, folders and
// deletion, the self-update's swap and its undoing, exclusive files.
#include "tests/platform/FileSystemSuite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/FileSystem.h"
#include "tests/support/SuiteFiles.h"

namespace fssuite {
namespace {

namespace fs = std::filesystem;
using testsupport::Native;
using testsupport::ReadWholeFile;
using testsupport::TempFolder;

platform::IFileSystem& Files() { return platform::SystemFileSystem(); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  ASSERT_TRUE(testsupport::WriteWholeFile(path, bytes)) << path.string();
}

platform::PathKind Kind(const fs::path& path) { return Files().GetPathKind(Native(path)); }

TEST(FileSystem, KindsFoldersAndDeletion) {
  TempFolder dir;
  std::uint32_t error = 0;
  EXPECT_EQ(Files().PathSeparator(), static_cast<wchar_t>(fs::path::preferred_separator));
  EXPECT_EQ(Kind(dir.path()), platform::PathKind::Folder);
  EXPECT_EQ(Kind(dir / "none"), platform::PathKind::Missing);
  ASSERT_TRUE(Files().CreateFolder(Native(dir / "sub"), error));
  EXPECT_FALSE(Files().CreateFolder(Native(dir / "sub"), error));
  EXPECT_EQ(error, Errors().exists);
  EXPECT_FALSE(Files().CreateFolder(Native(dir / "a" / "b"), error)) << "the parent must exist";
  WriteFile(dir / "f", "x");
  EXPECT_EQ(Kind(dir / "f"), platform::PathKind::File);
  EXPECT_TRUE(Files().RemoveFile(Native(dir / "f"), error));
  error = 0;
  EXPECT_FALSE(Files().RemoveFile(Native(dir / "f"), error));
  EXPECT_EQ(error, Errors().notFound);
}

class Swap : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(m_program, "running build");
    WriteFile(m_new, "new build");
  }
  bool Install() {
    std::uint32_t error = 0;
    return Files().InstallNewCopy(
        Native(m_new), Native(m_program), Native(m_old), [this] { ++m_pauses; }, error);
  }
  TempFolder m_dir;
  fs::path m_program = m_dir / "Do Zi.exe";
  fs::path m_new = m_dir / "Do Zi.ex_";
  fs::path m_old = m_dir / "Do Zi.e__";
  int m_pauses = 0;
};

// The running file itself keeps a name throughout: it gets the old copy's
// name, the new copy takes the program's.
TEST_F(Swap, NewCopyTakesTheProgramsPathAndTheRunningFileKeepsTheOldName) {
  const std::uint64_t running = FileIdentity(m_program);
  ASSERT_TRUE(Install());
  EXPECT_EQ(ReadWholeFile(m_program), "new build");
  EXPECT_EQ(ReadWholeFile(m_old), "running build");
  EXPECT_EQ(FileIdentity(m_old), running);
  EXPECT_EQ(Kind(m_new), platform::PathKind::Missing);
  EXPECT_EQ(m_pauses, 1);
}

// An old copy that was not removed makes the swap fail before anything moves.
TEST_F(Swap, FailedSwapLeavesTheFilesAsTheyWere) {
  WriteFile(m_old, "left over");
  EXPECT_FALSE(Install());
  EXPECT_EQ(ReadWholeFile(m_program), "running build");
  EXPECT_EQ(ReadWholeFile(m_old), "left over");
  EXPECT_EQ(ReadWholeFile(m_new), "new build");
  EXPECT_EQ(m_pauses, 0);

  fs::remove(m_old);
  fs::remove(m_new);  // the new copy vanished before its rename
  EXPECT_FALSE(Install());
  EXPECT_EQ(ReadWholeFile(m_program), "running build");
  EXPECT_EQ(Kind(m_old), platform::PathKind::Missing);
  EXPECT_EQ(m_pauses, PausesWhenTheNewCopyIsGone());
}

// Undoing the swap gives the program's path back to the running file itself;
// the new copy is gone with its name. With nothing to undo, nothing changes.
TEST_F(Swap, UndoGivesThePathBackToTheRunningFile) {
  const std::uint64_t running = FileIdentity(m_program);
  ASSERT_TRUE(Install());
  std::uint32_t error = 0;
  ASSERT_TRUE(Files().UndoInstall(Native(m_new), Native(m_program), Native(m_old), error)) << error;
  EXPECT_EQ(ReadWholeFile(m_program), "running build");
  EXPECT_EQ(FileIdentity(m_program), running);
  EXPECT_EQ(Kind(m_old), platform::PathKind::Missing);
  EXPECT_EQ(Kind(m_new), platform::PathKind::Missing);

  EXPECT_FALSE(Files().UndoInstall(Native(m_new), Native(m_program), Native(m_old), error));
  EXPECT_EQ(error, Errors().notFound);
  EXPECT_EQ(ReadWholeFile(m_program), "running build");
}

TEST(FileSystem, ExclusiveFileKeepsOthersOutAndTruncatesInPlace) {
  TempFolder dir;
  const std::wstring path = Native(dir / "f");
  std::uint32_t error = 0;
  auto file = Files().OpenExclusive(path, platform::OpenMode::CreateAlways, error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Files().OpenExclusive(path, platform::OpenMode::OpenExisting, error), nullptr);
  EXPECT_EQ(error, Errors().locked);
  ASSERT_TRUE(file->Write("abcdef", 6, error));
  ASSERT_TRUE(file->Truncate(3, error));
  ASSERT_TRUE(file->Write("X", 1, error));  // still at offset 6: the gap reads as zeros
  std::uint64_t size = 0;
  ASSERT_TRUE(file->GetSize(size, error));
  EXPECT_EQ(size, 7u);
  ASSERT_TRUE(file->Seek(1, error));
  ASSERT_TRUE(file->Write("Y", 1, error));
  ASSERT_TRUE(file->Seek(0, error));
  char read[8] = {};
  std::size_t got = 0;
  ASSERT_TRUE(file->Read(read, sizeof read, got, error));
  EXPECT_EQ(std::string(read, got), std::string("aYc\0\0\0X", 7));
  file.reset();
  EXPECT_EQ(ReadWholeFile(dir / "f"), std::string("aYc\0\0\0X", 7));
  EXPECT_EQ(Files().OpenExclusive(Native(dir / "none"), platform::OpenMode::OpenExisting, error),
            nullptr);
  EXPECT_EQ(error, Errors().notFound);
  file = Files().OpenExclusive(path, platform::OpenMode::CreateAlways, error);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->GetSize(size, error));
  EXPECT_EQ(size, 0u);
}

// What may stand where the program keeps a file of its own (the download,
// its validator): a link to someone else's file or folder, a link to nothing,
// a folder. No open takes it or goes through it, whatever the mode; clearing
// removes it (a link itself, never its target) unless it is a folder with
// entries, and the place then takes a file of the program's own.
TEST(FileSystem, ExclusiveFileIsNeverALinkOrAFolderAndClearingRemovesThem) {
  enum class Odd { LinkToFile, LinkToFolder, DanglingLink, EmptyFolder, FolderWithEntries };
  const struct {
    const char* name;
    Odd odd;
  } cases[] = {
      {"link to a file outside", Odd::LinkToFile},
      {"link to a folder outside", Odd::LinkToFolder},
      {"link to nothing", Odd::DanglingLink},
      {"empty folder", Odd::EmptyFolder},
      {"folder with entries", Odd::FolderWithEntries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    TempFolder outside;
    WriteFile(outside / "theirs", "their bytes");
    fs::create_directory(outside / "their folder");
    const fs::path place = dir / "DOZizizoz.ex_";
    switch (c.odd) {
      case Odd::LinkToFile:
      case Odd::LinkToFolder:
      case Odd::DanglingLink: {
        const fs::path target = c.odd == Odd::LinkToFile     ? outside / "theirs"
                                : c.odd == Odd::LinkToFolder ? outside / "their folder"
                                                             : outside / "absent";
        if (!testsupport::MakeSymbolicLink(target, place, c.odd == Odd::LinkToFolder)) {
          std::printf("no symbolic links here: \"%s\" not run\n", c.name);
          continue;
        }
        break;
      }
      case Odd::EmptyFolder:
        fs::create_directory(place);
        break;
      case Odd::FolderWithEntries:
        fs::create_directory(place);
        WriteFile(place / "kept", "kept");
        break;
    }
    const fs::file_type before = fs::symlink_status(place).type();
    std::uint32_t error = 0;
    for (const auto mode : {platform::OpenMode::OpenExisting, platform::OpenMode::CreateAlways}) {
      error = 0;
      EXPECT_EQ(Files().OpenExclusive(Native(place), mode, error), nullptr);
      EXPECT_NE(error, 0u);
    }
    EXPECT_EQ(fs::symlink_status(place).type(), before) << "the open changed what is there";

    error = 0;
    const bool cleared = Files().ClearNonRegular(Native(place), error);
    if (c.odd == Odd::FolderWithEntries) {
      EXPECT_FALSE(cleared);
      EXPECT_NE(error, 0u);
      EXPECT_EQ(ReadWholeFile(place / "kept"), "kept");
    } else {
      EXPECT_TRUE(cleared) << error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
      auto file = Files().OpenExclusive(Native(place), platform::OpenMode::CreateAlways, error);
      ASSERT_NE(file, nullptr) << error;
      EXPECT_TRUE(file->Write("ours", 4, error));
      file.reset();
      EXPECT_EQ(ReadWholeFile(place), "ours");
    }
    // Nothing outside was touched.
    EXPECT_EQ(ReadWholeFile(outside / "theirs"), "their bytes");
    EXPECT_TRUE(fs::is_empty(outside / "their folder"));
    EXPECT_FALSE(fs::exists(outside / "absent"));
  }
}

// A regular file, or nothing, is left as it is.
TEST(FileSystem, ClearingLeavesAFileOrNothingAsItIs) {
  TempFolder dir;
  WriteFile(dir / "part", "part bytes");
  std::uint32_t error = 0;
  EXPECT_TRUE(Files().ClearNonRegular(Native(dir / "part"), error));
  EXPECT_EQ(ReadWholeFile(dir / "part"), "part bytes");
  EXPECT_TRUE(Files().ClearNonRegular(Native(dir / "none"), error));
  EXPECT_EQ(Kind(dir / "none"), platform::PathKind::Missing);
}

}  // namespace
}  // namespace fssuite
