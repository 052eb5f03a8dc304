// Toolhelp's process list and the top-level window walk, with a small Win32
// program playing the game (Wine lists only its own processes and windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/ProcessList.h"
#include "platform/WindowList.h"
#include "tests/support/win32/Win32Process.h"

using namespace std::chrono_literals;
using testsupport::win32::Child;
using testsupport::win32::WaitUntil;

namespace {

// Starts the client and turns its one line of output into window ids: "ready 1234 0" gives
// mainWindow 1234 and popup 0, the value for a client started without "owned". Tests must check
// ready before they use the ids.
struct GameClient {
  explicit GameClient(const std::wstring& arguments)
      : child(L"\"" + testsupport::win32::ProgramFolder() + L"game_client_win32.exe\" " +
              arguments) {
    // Waiting for the line end, not just for some output, keeps a half-written handle from being
    // parsed as a whole one.
    ready = WaitUntil([&] { return child.Output().find('\n') != std::string::npos; }, 20s);
    std::istringstream words(child.Output());
    std::string word;
    words >> word >> mainWindow >> popup;
    ready = ready && word == "ready";
  }
  Child child;
  bool ready = false;
  platform::WindowId mainWindow = 0;
  platform::WindowId popup = 0;
};

TEST(Win32ProcessList, HeadedByPidZeroAndListsAStartedProgramByItsFileName) {
  GameClient game(L"plain");
  ASSERT_TRUE(game.ready) << game.child.Output();
  std::vector<platform::ProcessEntry> entries;
  ASSERT_TRUE(platform::SystemProcessList().Snapshot(entries));
  // Both front() and begin() + 1 below need at least one entry. The search skips the first one
  // because it is the pid 0 entry just checked.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().processId, 0u);
  const auto found = std::find_if(entries.begin() + 1, entries.end(), [&](const auto& entry) {
    return entry.processId == game.child.pid();
  });
  ASSERT_NE(found, entries.end());
  EXPECT_EQ(found->exeFile, L"game_client_win32.exe");
}

TEST(Win32WindowList, FindsTheClientsWindowsWithOwnerAndTitle) {
  const std::wstring title = L"HOLLOWMARCH'S IRON FRONTLINES \uC124\uCE58";
  GameClient game(L"\"" + title + L"\" owned");
  ASSERT_TRUE(game.ready) << game.child.Output();
  ASSERT_NE(game.popup, 0u);
  auto list = platform::CreateWindowList();
  std::vector<platform::TopLevelWindow> windows;
  ASSERT_TRUE(list->Snapshot(windows));
  auto position = [&](platform::WindowId id) {
    return std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.id == id; });
  };
  const auto main = position(game.mainWindow);
  const auto popup = position(game.popup);
  ASSERT_NE(main, windows.end());
  ASSERT_NE(popup, windows.end());
  EXPECT_EQ(main->processId, game.child.pid());
  EXPECT_EQ(popup->processId, game.child.pid());
  // The snapshot runs from the topmost window down, so the smaller iterator is the higher window.
  // The comparison is meaningful because both point into the same vector and were checked against
  // end().
  EXPECT_LT(popup, main) << "an owned window is stacked above its owner";
  EXPECT_FALSE(list->HasOwner(game.mainWindow));
  EXPECT_TRUE(list->HasOwner(game.popup));
  EXPECT_EQ(list->Title(game.mainWindow, 2599), title);
  // The second argument caps the title's length in characters: 5 leaves "HOLLO", while 2599 above
  // is long enough for the whole title.
  EXPECT_EQ(list->Title(game.mainWindow, 5), L"HOLLO");
}

TEST(Win32WindowList, VanishedWindowGivesTheFailureValues) {
  platform::WindowId gone = 0;
  {
    GameClient game(L"short-lived");
    ASSERT_TRUE(game.ready);
    // The id is copied out because the client object ends with this block; the checks below need a
    // window that no longer exists.
    gone = game.mainWindow;
  }
  auto list = platform::CreateWindowList();
  // A vanished window reads as owned and untitled, so a search for windows without an owner passes
  // over it.
  EXPECT_TRUE(list->HasOwner(gone));
  EXPECT_EQ(list->Title(gone, 2599), L"");
}

}  // namespace
