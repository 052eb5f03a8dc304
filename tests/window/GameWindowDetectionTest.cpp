/*
 * Checks how a game's window is recognised from a process list and a window list, both replaced by
 * fakes that each test fills by hand. A table of cases runs through one loop that asks the
 * detector twice: once for the list of matching processes, and once through SetGame and
 * GameWindowShown, and the two answers must agree. The other tests pin what the table can't show:
 * the log line, the skipped first process entry, what happens when either list fails, and how
 * often the lists, names and titles are read.
 */
#include "window/GameWindowDetection.h"

#include <gtest/gtest.h>

#include "tests/log/RecordingLog.h"
#include "tests/window/FakeLists.h"

namespace {

// Rows fill this by position, so the field order matters: gameCode and wanted are both wide
// strings, and swapping them would still compile. In each window the values are an id, the owning
// pid, whether another window owns it, and its title.
struct DetectionCase {
  const char* meaning;
  std::wstring gameCode;
  std::wstring wanted;
  std::vector<platform::ProcessEntry> processes;  // after the pseudo entry
  std::vector<FakeWindow> windows;                // top first
  // In the order of the process list, not of the windows: with windows of 101 above those of 100,
  // the row still expects {100, 101}.
  std::vector<std::uint32_t> expectedPids;
};

// The vorn rule looks for this 29-character text inside the title, so a title with " 1.0" after it
// still counts.
const std::wstring kVornTitle = L"HOLLOWMARCH'S IRON FRONTLINES";

// The replacement is as long as what it replaces, so the title stays 3000 characters for the
// positions used here. The two callers sit on either side of the title buffer's end: placed at
// 2599 - 29 = 2570 the text ends at index 2598 and is found, while at 2590 it would run to index
// 2618 and is not.
std::wstring LongTitleWithFragmentAt(std::size_t at) {
  std::wstring title(3000, L'x');
  title.replace(at, kVornTitle.size(), kVornTitle);
  return title;
}

// For the vorn rows the order of windows decides the result: a parentless "Launcher" on top hides
// a matching title below it, but an owned window on top does not.
std::vector<DetectionCase> Cases() {
  return {
      {"any window of a process whose name differs only in case",
       L"other",
       L"game.exe",
       {{100, L"GAME.EXE"}},
       {{1, 100, false, L""}},
       {100}},
      {"the whole name must match",
       L"other",
       L"game",
       {{100, L"game.exe"}},
       {{1, 100, false, L""}},
       {}},
      {"vorn title found",
       L"vorn",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, false, L"HOLLOWMARCH'S IRON FRONTLINES 1.0"}},
       {100}},
      {"VORN chooses the vorn rule",
       L"VORN",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, false, L"Launcher"}},
       {}},
      {"Vorn chooses the vorn rule",
       L"Vorn",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, false, kVornTitle}},
       {100}},
      {"vorn: only the first parentless window is looked at",
       L"vorn",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, false, L"Launcher"}, {2, 100, false, kVornTitle}},
       {}},
      {"vorn: title test is case-sensitive",
       L"vorn",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, false, L"hollowmarch's iron frontlines"}},
       {}},
      {"quill title found",
       L"quill",
       L"q.exe",
       {{100, L"q.exe"}},
       {{1, 100, false, L"Quill Game Launcher - Update"}},
       {100}},
      {"quill needs its title",
       L"quill",
       L"q.exe",
       {{100, L"q.exe"}},
       {{1, 100, false, L"Quill"}},
       {}},
      {"no window yet", L"other", L"game.exe", {{100, L"game.exe"}}, {{1, 200, false, L""}}, {}},
      {"only owned windows",
       L"other",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, true, kVornTitle}, {2, 100, true, L""}},
       {}},
      {"owned window above is passed over for the parentless one",
       L"vorn",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, true, L"x"}, {2, 100, false, kVornTitle}},
       {100}},
      {"two processes, only the second has a window",
       L"other",
       L"game.exe",
       {{100, L"game.exe"}, {101, L"game.exe"}},
       {{1, 101, false, L""}},
       {101}},
      {"every qualifying process is recorded once",
       L"other",
       L"game.exe",
       {{100, L"game.exe"}, {101, L"Game.exe"}},
       {{1, 101, false, L""}, {2, 100, false, L""}, {3, 100, false, L""}},
       {100, 101}},
      {"fragment cut off by the title buffer",
       L"vorn",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, false, LongTitleWithFragmentAt(2590)}},
       {}},
      {"fragment just inside the title buffer",
       L"vorn",
       L"game.exe",
       {{100, L"game.exe"}},
       {{1, 100, false, LongTitleWithFragmentAt(2599 - kVornTitle.size())}},
       {100}},
      {"non-ASCII letters keep their case",
       L"other",
       L"jeu\u00e9.exe",
       {{100, L"JEU\u00c9.EXE"}},
       {{1, 100, false, L""}},
       {}},
  };
}

TEST(GameWindowDetection, RulesOverLists) {
  for (const DetectionCase& c : Cases()) {
    SCOPED_TRACE(c.meaning);
    FakeProcessList processes;
    // The detector passes over the first entry of the process list. Without this filler the row's
    // own first process would be skipped, and rows with a single process would find nothing.
    processes.m_entries.push_back({0, L"[System Process]"});
    for (const auto& p : c.processes) processes.m_entries.push_back(p);
    FakeWindowList windows;
    windows.m_windows = c.windows;
    CGameWindowDetection detection(processes, windows);
    std::vector<platform::ProcessEntry> found;
    // True means only that the process list could be read; rows that expect no pids get true as
    // well.
    EXPECT_TRUE(detection.DetectGameWindow(c.gameCode, c.wanted, found));
    std::vector<std::uint32_t> pids;
    for (const auto& entry : found) pids.push_back(entry.processId);
    EXPECT_EQ(pids, c.expectedPids);
    // The tick's way: the game set once, then asked whether its window shows.
    detection.SetGame(c.gameCode, c.wanted);
    // Must be true exactly when the list found above is expected to have entries.
    EXPECT_EQ(detection.GameWindowShown(), !c.expectedPids.empty());
  }
}

// Support reads from the log which rule let the game's window count.
TEST(GameWindowDetection, TheRuleThatFoundTheWindowGoesToTheLog) {
  // The expected lines are compared whole, so a change of wording in the log breaks them. The game
  // code is logged in lower case: "Vorn" comes out as "vorn".
  const struct {
    const char* meaning;
    std::wstring gameCode;
    std::wstring title;
    std::vector<std::string> expected;
  } cases[] = {
      {"title rule",
       L"Vorn",
       kVornTitle,
       {"window: game window found: process \"game.exe\", pid 100, by the rule: game code "
        "\"vorn\" needs a title with \"HOLLOWMARCH'S IRON FRONTLINES\""}},
      {"any window",
       L"other",
       L"",
       {"window: game window found: process \"game.exe\", pid 100, by the rule: game code "
        "\"other\" takes any window"}},
      {"a window that does not count writes nothing", L"quill", L"Quill", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meaning);
    FakeProcessList processes;
    processes.m_entries = {{0, L"[System Process]"}, {100, L"game.exe"}};
    FakeWindowList windows;
    windows.m_windows = {{1, 100, false, c.title}};
    RecordingLog log;
    CGameWindowDetection detection(processes, windows, log);
    std::vector<platform::ProcessEntry> found;
    EXPECT_TRUE(detection.DetectGameWindow(c.gameCode, L"game.exe", found));
    EXPECT_EQ(log.m_lines, c.expected);
  }
}

// The process matches by name and has a parentless window, so its place at the head of the list is
// all that keeps it out.
TEST(GameWindowDetection, FirstEntryIsNeverExamined) {
  FakeProcessList processes;
  processes.m_entries = {{100, L"game.exe"}};
  FakeWindowList windows;
  windows.m_windows = {{1, 100, false, L""}};
  CGameWindowDetection detection(processes, windows);
  std::vector<platform::ProcessEntry> found;
  EXPECT_TRUE(detection.DetectGameWindow(L"other", L"game.exe", found));
  EXPECT_TRUE(found.empty());
}

// A failed process list is the one failure reported as false here. GameWindowShown has no separate
// answer for it: it says not shown, just as when there is no window.
TEST(GameWindowDetection, FailedSnapshotReturnsFalseAndAppendsNothing) {
  FakeProcessList processes;
  processes.m_works = false;
  FakeWindowList windows;
  CGameWindowDetection detection(processes, windows);
  std::vector<platform::ProcessEntry> found;
  EXPECT_FALSE(detection.DetectGameWindow(L"other", L"game.exe", found));
  EXPECT_TRUE(found.empty());
  detection.SetGame(L"other", L"game.exe");
  EXPECT_FALSE(detection.GameWindowShown());
}

// Both lists cost per item on a real system: many processes by the game's
// name share one window list per call, and names are asked only for the
// processes that own a window.
TEST(GameWindowDetection, OneWindowListPerCallAndNamesOfItsOwnersOnly) {
  FakeProcessList processes;
  processes.m_entries = {{0, L"[System Process]"}};
  // Pids 100 to 399, 300 processes of the same name, of which only the last owns windows.
  for (std::uint32_t pid = 100; pid < 400; ++pid) processes.m_entries.push_back({pid, L"game.exe"});
  FakeWindowList windows;
  // Pid 7 is not in the process list at all, and 399 has an owned window above its parentless one.
  windows.m_windows = {{1, 7, false, L""}, {2, 399, true, L""}, {3, 399, false, L""}};
  CGameWindowDetection detection(processes, windows);
  std::vector<platform::ProcessEntry> found;
  EXPECT_TRUE(detection.DetectGameWindow(L"other", L"game.exe", found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].processId, 399u);
  EXPECT_EQ(windows.m_snapshots, 1);
  // One question per owner: 399 appears once despite its two windows, and 100 to 398 are never
  // asked about.
  EXPECT_EQ(processes.m_asked, (std::vector<std::uint32_t>{7, 399}));
}

// Unlike a failed process list, a failed window list still returns true, with nothing found even
// though a matching window is set up.
TEST(GameWindowDetection, WithoutAWindowListNothingIsFound) {
  FakeProcessList processes;
  processes.m_entries = {{0, L"[System Process]"}, {100, L"game.exe"}};
  FakeWindowList windows;
  windows.m_windows = {{1, 100, false, L""}};
  windows.m_works = false;
  CGameWindowDetection detection(processes, windows);
  std::vector<platform::ProcessEntry> found;
  EXPECT_TRUE(detection.DetectGameWindow(L"other", L"game.exe", found));
  EXPECT_TRUE(found.empty());
}

TEST(GameWindowDetection, TitlesAreReadOnlyForTitleRules) {
  FakeProcessList processes;
  processes.m_entries = {{0, L"[System Process]"}, {100, L"game.exe"}, {101, L"other.exe"}};
  FakeWindowList windows;
  windows.m_windows = {{1, 100, false, L"t"}};
  CGameWindowDetection detection(processes, windows);
  std::vector<platform::ProcessEntry> found;
  detection.DetectGameWindow(L"other", L"game.exe", found);
  EXPECT_EQ(windows.m_titleReads, 0);
  EXPECT_EQ(windows.m_snapshots, 1);  // one window list a call
  // The title "t" does not satisfy the quill rule, but it has to be read to find that out. The
  // counter runs over both calls, so the 1 below comes entirely from this one.
  detection.DetectGameWindow(L"quill", L"game.exe", found);
  EXPECT_EQ(windows.m_titleReads, 1);
}

}  // namespace
