// The real process list against real processes (ListsSuite.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "platform/ProcessList.h"
#include "platform/common/Text.h"
#include "tests/platform/ListsSuite.h"
#include "tests/support/Wait.h"

namespace listsuite {
namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

std::wstring NameOf(std::uint32_t pid) {
  std::vector<platform::ProcessEntry> entries;
  EXPECT_TRUE(platform::SystemProcessList().Snapshot(entries));
  for (const auto& e : entries)
    if (e.processId == pid) return e.exeFile;
  return L"<missing>";
}

// A started program, or the case skips with the backend's reason.
#define START_OR_SKIP(var, fileName, options)                    \
  std::string var##WhyNot;                                       \
  const auto var = StartProgram(fileName, options, var##WhyNot); \
  if (!var) GTEST_SKIP() << var##WhyNot;                         \
  ASSERT_TRUE(var->WaitStarted(20s)) << "the program did not start"

TEST(ProcessList, HeadedByAnEntryForNoProgramAndNamesThisOne) {
  std::vector<platform::ProcessEntry> entries;
  ASSERT_TRUE(platform::SystemProcessList().Snapshot(entries));
  ASSERT_GT(entries.size(), 2u);
  EXPECT_EQ(entries[0].processId, 0u);
  if (Traits().ascendingIds) {
    for (std::size_t i = 2; i < entries.size(); ++i) {
      EXPECT_LT(entries[i - 1].processId, entries[i].processId);
    }
  }
  EXPECT_EQ(NameOf(OwnPid()), OwnFileName());
}

TEST(ProcessList, StartedProgramIsListedByItsFileName) {
  START_OR_SKIP(game, "Game.exe", ProgramOptions{});
  EXPECT_TRUE(WaitUntil([&] { return NameOf(game->Pid()) == L"Game.exe"; }, 60s))
      << platform::ToUtf8(NameOf(game->Pid()));
}

// Names are read only for the processes asked for where the system keeps each
// apart; one that is not running is left out, and the first entry stays the
// one that is never examined.
TEST(ProcessList, SnapshotOfTheAskedProcessesOnly) {
  START_OR_SKIP(game, "Game.exe", ProgramOptions{});
  std::uint32_t endedPid = 0;
  {
    START_OR_SKIP(ended, "ended.exe", ProgramOptions{});
    endedPid = ended->Pid();
  }
  ASSERT_TRUE(WaitUntil([&] { return NameOf(game->Pid()) == L"Game.exe"; }, 60s));
  std::vector<std::uint32_t> asked = {OwnPid(), game->Pid(), endedPid};
  std::sort(asked.begin(), asked.end());
  std::vector<platform::ProcessEntry> entries;
  ASSERT_TRUE(platform::SystemProcessList().SnapshotOf(asked, entries));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].processId, 0u);
  if (Traits().readsOnlyAskedProcesses) {
    EXPECT_EQ(entries.size(), 3u);
  }
  bool sawGame = false;
  bool sawSelf = false;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_NE(entries[i].processId, endedPid);
    if (entries[i].processId == game->Pid()) {
      EXPECT_EQ(entries[i].exeFile, L"Game.exe");
      sawGame = true;
    } else if (entries[i].processId == OwnPid()) {
      EXPECT_EQ(entries[i].exeFile, OwnFileName());
      sawSelf = true;
    }
  }
  EXPECT_TRUE(sawGame);
  EXPECT_TRUE(sawSelf);
}

TEST(ProcessList, ProgramWhoseFileIsDeletedKeepsItsName) {
  START_OR_SKIP(gone, "gone.exe", ProgramOptions{});
  ASSERT_TRUE(WaitUntil([&] { return NameOf(gone->Pid()) == L"gone.exe"; }, 60s));
  const std::string whyNot = gone->RemoveImage();
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  EXPECT_EQ(NameOf(gone->Pid()), L"gone.exe");
}

// Wine's loader runs the Windows program with its path as the first argument.
TEST(ProcessList, ProgramRunByWineIsNamedByItsWindowsFile) {
  const struct {
    const char* loader;
    const char* windowsPath;
    const wchar_t* name;
  } rows[] = {
      {"wine64-preloader", "C:\\Games\\Vorn\\VornGame.exe", L"VornGame.exe"},
      {"wine-preloader", "/home/u/.wine/drive_c/quill.exe", L"quill.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.windowsPath);
    ProgramOptions options;
    options.startedAs = row.windowsPath;
    START_OR_SKIP(program, row.loader, options);
    EXPECT_TRUE(WaitUntil([&] { return NameOf(program->Pid()) == row.name; }, 60s))
        << platform::ToUtf8(NameOf(program->Pid()));
  }
}

TEST(ProcessList, FailedListingFailsTheSnapshotAndKeepsNoHandle) {
  const std::size_t before = OpenHandles();
  std::vector<platform::ProcessEntry> entries{{1, L"stale"}};
  const std::string whyNot = FailListings(true);
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  const bool taken = platform::SystemProcessList().Snapshot(entries);
  FailListings(false);
  EXPECT_FALSE(taken);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(OpenHandles(), before);
}

TEST(ProcessList, NamesThatAreNotTextStayApart) {
  START_OR_SKIP(first, "game\xFF.bin", ProgramOptions{});
  START_OR_SKIP(second, "game\xFE.bin", ProgramOptions{});
  ASSERT_TRUE(WaitUntil(
      [&] {
        return platform::ToUtf8(NameOf(first->Pid())) == "game\xFF.bin" &&
               platform::ToUtf8(NameOf(second->Pid())) == "game\xFE.bin";
      },
      5s));
  EXPECT_NE(NameOf(first->Pid()), NameOf(second->Pid()));
}

// A game's file name is longer than some systems' short process name; where
// the image cannot be read, the whole name comes from the process's first
// argument, as long as the short name begins it.
TEST(ProcessList, HiddenImagesAreNamedByTheArgumentTheyWereStartedBy) {
  ProgramOptions hidden;
  hidden.hidesImage = true;
  START_OR_SKIP(started, "hollowmarch-frontlines.bin", hidden);
  ProgramOptions renamedOptions = hidden;
  renamedOptions.startedAs = "worker: hollowmarch-frontlines.bin";
  START_OR_SKIP(renamed, "hollowmarch-frontlines.bin", renamedOptions);
  struct Case {
    Reader reader;
    const Program& process;
    std::wstring expected;
  };
  const Case cases[] = {
      {Reader::OtherUser, *started, L"hollowmarch-frontlines.bin"},
      {Reader::WithoutPrivileges, *started, L"hollowmarch-frontlines.bin"},
      // Arguments written over by the program do not name it: the short name stays.
      {Reader::WithoutPrivileges, *renamed, L"hollowmarch-fro"},
  };
  bool anyRead = false;
  std::string whyNot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader == Reader::OtherUser ? "another user" : "without privileges");
    std::string reason;
    const std::wstring name = NameSeenBy(c.reader, c.process.Pid(), reason);
    if (!reason.empty()) {
      whyNot += reason + "; ";
      continue;
    }
    anyRead = true;
    EXPECT_EQ(name, c.expected);
  }
  if (!anyRead) GTEST_SKIP() << whyNot;
  // This process may read them all.
  EXPECT_EQ(NameOf(renamed->Pid()), L"hollowmarch-frontlines.bin");
  if (!whyNot.empty()) std::cout << "Not read: " << whyNot << "\n";
}

}  // namespace
}  // namespace listsuite
