// Files, moves and exclusive opens on the real file system.
// <windows.h> renames DeleteFile and ReplaceFile; it must come before the
// contract so that both see the same names.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/support/win32/Win32Process.h"

using testsupport::win32::ReadFile;
using testsupport::win32::TempDir;
using testsupport::win32::WriteFile;

namespace {

platform::IFileSystem& Fs() { return platform::SystemFileSystem(); }

TEST(Win32FileSystem, KindsFoldersAndDeletion) {
  TempDir dir;
  std::uint32_t error = 0;
  EXPECT_EQ(Fs().PathSeparator(), L'\\');
  EXPECT_EQ(Fs().GetPathKind(dir.path()), platform::PathKind::Folder);
  EXPECT_EQ(Fs().GetPathKind(dir / L"none"), platform::PathKind::Missing);
  ASSERT_TRUE(Fs().CreateFolder(dir / L"sub", error));
  EXPECT_FALSE(Fs().CreateFolder(dir / L"sub", error));
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(Fs().CreateFolder(dir / L"a\\b", error)) << "the parent must exist";
  RemoveDirectoryW((dir / L"sub").c_str());
  ASSERT_TRUE(WriteFile(dir / L"f", "x"));
  EXPECT_EQ(Fs().GetPathKind(dir / L"f"), platform::PathKind::File);
  EXPECT_TRUE(Fs().DeleteFile(dir / L"f", error));
  error = 0;
  EXPECT_FALSE(Fs().DeleteFile(dir / L"f", error));
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Win32FileSystem, MovesNeverReplaceAndReplaceDoes) {
  TempDir dir;
  std::uint32_t error = 0;
  ASSERT_TRUE(WriteFile(dir / L"a", "new"));
  ASSERT_TRUE(WriteFile(dir / L"b", "old"));
  EXPECT_FALSE(Fs().MoveFileNoReplace(dir / L"a", dir / L"b", error));
  EXPECT_EQ(ReadFile(dir / L"b"), "old");
  EXPECT_FALSE(Fs().LinkFileNoReplace(dir / L"a", dir / L"b", error));
  ASSERT_TRUE(Fs().LinkFileNoReplace(dir / L"a", dir / L"c", error));
  EXPECT_EQ(ReadFile(dir / L"c"), "new");
  EXPECT_EQ(ReadFile(dir / L"a"), "new");
  ASSERT_TRUE(Fs().MoveFileNoReplace(dir / L"c", dir / L"d", error));
  EXPECT_EQ(Fs().GetPathKind(dir / L"c"), platform::PathKind::Missing);
  ASSERT_TRUE(Fs().ReplaceFile(dir / L"a", dir / L"b", error));
  EXPECT_EQ(ReadFile(dir / L"b"), "new");
  EXPECT_EQ(Fs().GetPathKind(dir / L"a"), platform::PathKind::Missing);
}

TEST(Win32FileSystem, ExclusiveFileKeepsOthersOutAndTruncatesInPlace) {
  TempDir dir;
  std::uint32_t error = 0;
  auto file = Fs().OpenExclusive(dir / L"f", platform::OpenMode::CreateAlways, error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Fs().OpenExclusive(dir / L"f", platform::OpenMode::OpenExisting, error), nullptr);
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(file->Write("abcdef", 6, error));
  ASSERT_TRUE(file->Truncate(3, error));
  ASSERT_TRUE(file->Write("X", 1, error));  // still at offset 6: the gap reads as zeros
  std::uint64_t size = 0;
  ASSERT_TRUE(file->GetSize(size, error));
  EXPECT_EQ(size, 7u);
  ASSERT_TRUE(file->Seek(1, error));
  ASSERT_TRUE(file->Write("Y", 1, error));
  file.reset();
  EXPECT_EQ(ReadFile(dir / L"f"), std::string("aYc\0\0\0X", 7));
  EXPECT_EQ(Fs().OpenExclusive(dir / L"none", platform::OpenMode::OpenExisting, error), nullptr);
  file = Fs().OpenExclusive(dir / L"f", platform::OpenMode::CreateAlways, error);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->GetSize(size, error));
  EXPECT_EQ(size, 0u);
}

TEST(Win32FileSystem, ModulePathIsThisProgram) {
  const std::wstring path = platform::GetModulePath();
  EXPECT_EQ(path, testsupport::win32::ProgramFolder() + L"platform_win32_test.exe");
}

}  // namespace
