// The Windows file system backend under the suite of platform/FileSystem.h
// (tests/platform/FileSystemSuite.cpp), and what only Windows has: a running
// program's file, openers that share no deletion, the read-only attribute.
// <windows.h> comes first, as in the backend: the contract means the same after it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/platform/FileSystemSuite.h"
#include "tests/support/win32/Win32Process.h"

namespace fssuite {

SystemErrors Errors() {
  return {ERROR_ALREADY_EXISTS, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION};
}

std::uint64_t FileIdentity(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return ok ? (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// The checks before the first rename find the new copy missing: nothing moves.
int PausesWhenTheNewCopyIsGone() { return 0; }

}  // namespace fssuite

using testsupport::win32::ReadFile;
using testsupport::win32::TempDir;
using testsupport::win32::WriteFile;

namespace {

platform::IFileSystem& Fs() { return platform::SystemFileSystem(); }

// Clears the read-only attribute of the named files when it goes (before the
// folder it is declared after), so a failed check leaves nothing behind.
class Writable {
 public:
  Writable(const TempDir& dir, std::vector<std::wstring> names)
      : m_dir(dir), m_names(std::move(names)) {}
  ~Writable() {
    for (const std::wstring& name : m_names) {
      SetFileAttributesW((m_dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
  Writable(const Writable&) = delete;
  Writable& operator=(const Writable&) = delete;

 private:
  const TempDir& m_dir;
  std::vector<std::wstring> m_names;
};

// A copy of a small program that runs from a temporary folder until the case
// ends, and a new copy beside it.
class RunningProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CopyFileW((testsupport::win32::ProgramFolder() + L"game_client_win32.exe").c_str(),
                          program.c_str(), TRUE));
    old = ReadFile(program);
    running = std::make_unique<testsupport::win32::Child>(L"\"" + program + L"\" running");
    ASSERT_TRUE(testsupport::win32::WaitUntil([&] { return !running->Output().empty(); },
                                              std::chrono::seconds(20)));
    ASSERT_TRUE(WriteFile(dir / L"new.ex_", "new copy"));
  }

  TempDir dir;
  const std::wstring program = dir / L"game_client_win32.exe";
  std::string old;
  std::unique_ptr<testsupport::win32::Child> running;
  std::uint32_t error = 0;
};

// The swap of a running program: it moves aside, the new copy takes its name.
TEST_F(RunningProgram, NewCopyTakesTheRunningProgramsPlace) {
  int pauses = 0;
  ASSERT_TRUE(Fs().InstallNewCopy(
      dir / L"new.ex_", program, dir / L"old.e__", [&] { ++pauses; }, error))
      << error;
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(ReadFile(program), "new copy");
  EXPECT_TRUE(ReadFile(dir / L"old.e__") == old);
  EXPECT_EQ(Fs().GetPathKind(dir / L"new.ex_"), platform::PathKind::Missing);
  EXPECT_TRUE(running->Running());
}

// Undoing the swap while the old program still runs: the running file takes
// its path back over the new copy in one replacing rename, and the new copy is
// gone. With nothing to undo, nothing changes.
TEST_F(RunningProgram, UndoPutsTheRunningProgramBackOverTheNewCopy) {
  ASSERT_TRUE(Fs().InstallNewCopy(
      dir / L"new.ex_", program, dir / L"old.e__", [] {}, error))
      << error;
  ASSERT_TRUE(Fs().UndoInstall(dir / L"new.ex_", program, dir / L"old.e__", error)) << error;
  EXPECT_TRUE(ReadFile(program) == old);
  EXPECT_EQ(Fs().GetPathKind(dir / L"old.e__"), platform::PathKind::Missing);
  EXPECT_TRUE(running->Running());

  EXPECT_FALSE(Fs().UndoInstall(dir / L"new.ex_", program, dir / L"old.e__", error));
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(ReadFile(program) == old);
}

// The new copy cannot take the name (another process holds it without
// sharing deletion): that shows before anything moves, so nothing does.
TEST(Win32FileSystem, NothingMovesWhenTheNewCopyCannotTakeItsName) {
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
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(ReadFile(dir / L"p.exe"), "program");
  EXPECT_EQ(ReadFile(dir / L"new.ex_"), "new copy");
  EXPECT_EQ(Fs().GetPathKind(dir / L"old.e__"), platform::PathKind::Missing);
}

// Another process opens the swap's files without sharing deletion while the
// swap waits (a scanner, an indexer, a second copy of a tool): at every wait
// the program's path holds the whole program, and afterwards the files are
// as the result says. A move back that such an opener refused once left the
// path empty behind a plain failure.
TEST(Win32FileSystem, EveryWaitFindsTheProgramAndTheResultTellsTheFiles) {
  struct Case {
    const char* name;
    std::vector<const wchar_t*> held;  // opened at each wait, where they exist
  };
  const Case cases[] = {
      {"the new copy", {L"p.ex_"}},
      {"the new and the old copy", {L"p.ex_", L"p.e__"}},
      {"all three", {L"p.exe", L"p.ex_", L"p.e__"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / L"p.exe", "old"));
    ASSERT_TRUE(WriteFile(dir / L"p.ex_", "new"));
    std::vector<HANDLE> holders;
    std::vector<std::string> programAtWaits;
    const auto pause = [&] {
      programAtWaits.push_back(Fs().GetPathKind(dir / L"p.exe") == platform::PathKind::File
                                   ? ReadFile(dir / L"p.exe")
                                   : "(none)");
      for (const wchar_t* name : c.held) {
        const HANDLE holder =
            CreateFileW((dir / name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (holder != INVALID_HANDLE_VALUE) holders.push_back(holder);
      }
    };
    std::uint32_t error = 0;
    const bool swapped =
        Fs().InstallNewCopy(dir / L"p.ex_", dir / L"p.exe", dir / L"p.e__", pause, error);
    for (HANDLE holder : holders) CloseHandle(holder);
    EXPECT_FALSE(programAtWaits.empty());
    for (const std::string& program : programAtWaits) EXPECT_EQ(program, "old");
    if (swapped) {
      EXPECT_EQ(ReadFile(dir / L"p.exe"), "new");
      EXPECT_EQ(ReadFile(dir / L"p.e__"), "old");
      EXPECT_EQ(Fs().GetPathKind(dir / L"p.ex_"), platform::PathKind::Missing);
    } else {
      EXPECT_NE(error, 0u);
      EXPECT_EQ(Fs().GetPathKind(dir / L"p.exe"), platform::PathKind::File) << "path left empty";
      EXPECT_EQ(ReadFile(dir / L"p.exe"), "old");
      EXPECT_EQ(ReadFile(dir / L"p.ex_"), "new");
      EXPECT_EQ(Fs().GetPathKind(dir / L"p.e__"), platform::PathKind::Missing);
    }
  }
}

// Another process takes the program's name the moment it is free (a thread
// that keeps making a folder there). Either the new copy gets there first and
// the swap is made, or the folder does: then the running file cannot move
// back either, and the call says so at once, with both copies kept beside
// whatever took the name. The two outcomes race; each must be as described.
TEST(Win32FileSystem, ANameTakenBetweenTheRenamesIsReportedWithBothCopiesKept) {
  TempDir dir;
  const std::wstring program = dir / L"p.exe";
  ASSERT_TRUE(WriteFile(program, "old"));
  ASSERT_TRUE(WriteFile(dir / L"p.ex_", "new"));
  std::atomic<bool> done{false};
  std::atomic<bool> taken{false};
  std::thread taker;
  std::vector<std::string> programAtWaits;
  const auto pause = [&] {
    programAtWaits.push_back(
        Fs().GetPathKind(program) == platform::PathKind::File ? ReadFile(program) : "(none)");
    if (taker.joinable()) return;
    taker = std::thread([&] {
      while (!done && !taken) {
        if (CreateDirectoryW(program.c_str(), nullptr)) taken = true;
      }
    });
  };
  std::uint32_t error = 0;
  const bool swapped = Fs().InstallNewCopy(dir / L"p.ex_", program, dir / L"p.e__", pause, error);
  done = true;
  if (taker.joinable()) taker.join();

  EXPECT_EQ(programAtWaits, std::vector<std::string>{"old"});
  EXPECT_EQ(ReadFile(dir / L"p.e__"), "old");
  if (swapped) {
    EXPECT_FALSE(taken);
    EXPECT_EQ(ReadFile(program), "new");
    EXPECT_EQ(Fs().GetPathKind(dir / L"p.ex_"), platform::PathKind::Missing);
  } else {
    EXPECT_TRUE(taken);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(Fs().GetPathKind(program), platform::PathKind::Folder);
    EXPECT_EQ(ReadFile(dir / L"p.ex_"), "new");
  }
  if (taken) RemoveDirectoryW(program.c_str());
}

// The program's own leftovers go whatever their read-only attribute: the old
// copy of a read-only program keeps the attribute through the swap, and a
// new-copy file may carry it too; each must make way for the next update. A
// file that stays keeps its attribute.
TEST(Win32FileSystem, ReadOnlyLeftoversAreRemoved) {
  TempDir dir;
  const Writable writable(dir, {L"p.exe", L"p.ex_", L"p.e__", L"kept"});
  std::uint32_t error = 0;
  ASSERT_TRUE(WriteFile(dir / L"p.exe", "old"));
  ASSERT_TRUE(WriteFile(dir / L"p.ex_", "new"));
  ASSERT_TRUE(SetFileAttributesW((dir / L"p.exe").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(Fs().InstallNewCopy(
      dir / L"p.ex_", dir / L"p.exe", dir / L"p.e__", [] {}, error))
      << error;
  EXPECT_NE(GetFileAttributesW((dir / L"p.e__").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(Fs().RemoveFile(dir / L"p.e__", error)) << "the old copy: " << error;
  EXPECT_EQ(Fs().GetPathKind(dir / L"p.e__"), platform::PathKind::Missing);

  ASSERT_TRUE(WriteFile(dir / L"p.ex_", "refused download"));
  ASSERT_TRUE(SetFileAttributesW((dir / L"p.ex_").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(Fs().RemoveFile(dir / L"p.ex_", error)) << "the new-copy file: " << error;
  EXPECT_EQ(Fs().GetPathKind(dir / L"p.ex_"), platform::PathKind::Missing);

  ASSERT_TRUE(WriteFile(dir / L"kept", "x"));
  ASSERT_TRUE(SetFileAttributesW((dir / L"kept").c_str(), FILE_ATTRIBUTE_READONLY));
  const HANDLE holder = CreateFileW((dir / L"kept").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  error = 0;
  EXPECT_FALSE(Fs().RemoveFile(dir / L"kept", error));
  CloseHandle(holder);
  EXPECT_NE(error, 0u);
  EXPECT_NE(GetFileAttributesW((dir / L"kept").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(Win32FileSystem, ModulePathIsThisProgram) {
  const std::wstring path = platform::GetModulePath();
  // The expected name is that of the test executable itself, so renaming the build target means
  // changing this line.
  EXPECT_EQ(path, testsupport::win32::ProgramFolder() + L"platform_win32_test.exe");
}

}  // namespace
