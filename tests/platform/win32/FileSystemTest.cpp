// Files, the self-update's swap and exclusive opens on the real file system.
// <windows.h> comes first, as in the backend: the contract means the same after it.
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
  EXPECT_TRUE(Fs().RemoveFile(dir / L"f", error));
  error = 0;
  EXPECT_FALSE(Fs().RemoveFile(dir / L"f", error));
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Win32FileSystem, SwapMovesTheProgramAsideAndTheNewCopyIn) {
  TempDir dir;
  std::uint32_t error = 0;
  int pauses = 0;
  const auto pause = [&pauses] { ++pauses; };
  ASSERT_TRUE(WriteFile(dir / L"p.exe", "old"));
  ASSERT_TRUE(WriteFile(dir / L"p.ex_", "new"));
  ASSERT_TRUE(WriteFile(dir / L"p.e__", "left over"));
  EXPECT_FALSE(Fs().InstallNewCopy(dir / L"p.ex_", dir / L"p.exe", dir / L"p.e__", pause, error));
  EXPECT_EQ(ReadFile(dir / L"p.exe"), "old");
  EXPECT_EQ(ReadFile(dir / L"p.ex_"), "new");
  EXPECT_EQ(pauses, 0);
  ASSERT_TRUE(Fs().RemoveFile(dir / L"p.e__", error));
  ASSERT_TRUE(Fs().InstallNewCopy(dir / L"p.ex_", dir / L"p.exe", dir / L"p.e__", pause, error));
  EXPECT_EQ(ReadFile(dir / L"p.exe"), "new");
  EXPECT_EQ(ReadFile(dir / L"p.e__"), "old");
  EXPECT_EQ(Fs().GetPathKind(dir / L"p.ex_"), platform::PathKind::Missing);
  EXPECT_EQ(pauses, 1);
}

// The swap of a running program: it moves aside, the new copy takes its name.
TEST(Win32FileSystem, NewCopyTakesTheRunningProgramsPlace) {
  TempDir dir;
  std::uint32_t error = 0;
  const std::wstring program = dir / L"game_client_win32.exe";
  ASSERT_TRUE(CopyFileW((testsupport::win32::ProgramFolder() + L"game_client_win32.exe").c_str(),
                        program.c_str(), TRUE));
  const std::string old = ReadFile(program);
  testsupport::win32::Child running(L"\"" + program + L"\" running");
  ASSERT_TRUE(testsupport::win32::WaitUntil([&] { return !running.Output().empty(); },
                                            std::chrono::seconds(20)));
  ASSERT_TRUE(WriteFile(dir / L"new.ex_", "new copy"));
  int pauses = 0;
  ASSERT_TRUE(Fs().InstallNewCopy(
      dir / L"new.ex_", program, dir / L"old.e__", [&] { ++pauses; }, error))
      << error;
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(ReadFile(program), "new copy");
  EXPECT_TRUE(ReadFile(dir / L"old.e__") == old);
  EXPECT_EQ(Fs().GetPathKind(dir / L"new.ex_"), platform::PathKind::Missing);
  EXPECT_TRUE(running.Running());
}

// Undoing the swap while the old program still runs: the running file takes
// its path back over the new copy in one replacing rename, and the new copy is
// gone. With nothing to undo, nothing changes.
TEST(Win32FileSystem, UndoPutsTheRunningProgramBackOverTheNewCopy) {
  TempDir dir;
  std::uint32_t error = 0;
  const std::wstring program = dir / L"game_client_win32.exe";
  ASSERT_TRUE(CopyFileW((testsupport::win32::ProgramFolder() + L"game_client_win32.exe").c_str(),
                        program.c_str(), TRUE));
  const std::string old = ReadFile(program);
  testsupport::win32::Child running(L"\"" + program + L"\" running");
  ASSERT_TRUE(testsupport::win32::WaitUntil([&] { return !running.Output().empty(); },
                                            std::chrono::seconds(20)));
  ASSERT_TRUE(WriteFile(dir / L"new.ex_", "new copy"));
  ASSERT_TRUE(Fs().InstallNewCopy(
      dir / L"new.ex_", program, dir / L"old.e__", [] {}, error))
      << error;
  ASSERT_TRUE(Fs().UndoInstall(dir / L"new.ex_", program, dir / L"old.e__", error)) << error;
  EXPECT_TRUE(ReadFile(program) == old);
  EXPECT_EQ(Fs().GetPathKind(dir / L"old.e__"), platform::PathKind::Missing);
  EXPECT_TRUE(running.Running());

  EXPECT_FALSE(Fs().UndoInstall(dir / L"new.ex_", program, dir / L"old.e__", error));
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(ReadFile(program) == old);
}

// The new copy cannot take the name (another process holds it without
// sharing deletion): the program moves back.
TEST(Win32FileSystem, ProgramMovesBackWhenTheNewCopyCannotTakeItsName) {
  TempDir dir;
  std::uint32_t error = 0;
  ASSERT_TRUE(WriteFile(dir / L"p.exe", "program"));
  ASSERT_TRUE(WriteFile(dir / L"new.ex_", "new copy"));
  HANDLE holder =
      CreateFileW((dir / L"new.ex_").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  int pauses = 0;
  error = 0;
  EXPECT_FALSE(Fs().InstallNewCopy(
      dir / L"new.ex_", dir / L"p.exe", dir / L"old.e__", [&] { ++pauses; }, error));
  CloseHandle(holder);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(ReadFile(dir / L"p.exe"), "program");
  EXPECT_EQ(ReadFile(dir / L"new.ex_"), "new copy");
  EXPECT_EQ(Fs().GetPathKind(dir / L"old.e__"), platform::PathKind::Missing);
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
