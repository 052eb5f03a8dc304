// The real window list against a real game client's windows (ListsSuite.h).
#include <gtest/gtest.h>

#include "platform/WindowList.h"
#include "tests/platform/ListsSuite.h"
#include "tests/support/Wait.h"

namespace listsuite {
namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

// A snapshot and where a window stands in it (-1: not listed).
struct Listing {
  std::vector<platform::TopLevelWindow> windows;
  int Position(platform::WindowId id) const {
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (windows[i].id == id) return static_cast<int>(i);
    return -1;
  }
};

// The desktop a case runs on: with or without a window manager.
class WindowListOnDesktop : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string whyNot;
    m_desktop = MakeDesktop(GetParam(), whyNot);
    if (!m_desktop) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(m_desktop->Ok()) << "the desktop did not come up";
  }
  // Starts the game client; a window manager lists a window once it has
  // taken it, and a loaded machine may keep one that has just started busy
  // for seconds, so this waits until the snapshot lists `shown`.
  std::unique_ptr<GameClient> StartGame(const std::vector<WindowSpec>& windows,
                                        const std::vector<std::size_t>& shown) {
    auto game = m_desktop->StartGame(windows);
    if (!game || game->Windows().size() != windows.size()) return nullptr;
    const bool listed = WaitUntil(
        [&] {
          m_list->Snapshot(m_listing.windows);
          for (const std::size_t at : shown)
            if (m_listing.Position(game->Windows()[at]) < 0) return false;
          return true;
        },
        30s);
    return listed ? std::move(game) : nullptr;
  }

  std::unique_ptr<Desktop> m_desktop;
  std::unique_ptr<platform::IWindowList> m_list = platform::CreateWindowList();
  Listing m_listing;
};

const char kLongTitle[] = "HOLLOWMARCH'S IRON FRONTLINES \xec\x84\xa4\xec\xb9\x98";
const wchar_t kLongTitleWide[] = L"HOLLOWMARCH'S IRON FRONTLINES \uC124\uCE58";

TEST_P(WindowListOnDesktop, StackingOwnersTitlesAndProcesses) {
  const auto game = StartGame({{WindowKind::Shown, kLongTitle},
                               {WindowKind::Owned, "owned"},
                               {WindowKind::Shown, "\xed\x95\x9c\xea\xb8\x80 upper"},
                               {WindowKind::Hidden, "hidden"}},
                              {0, 1, 2});
  ASSERT_TRUE(game) << "the game client's windows were not listed";
  const auto& ids = game->Windows();
  // Shown last, on top; an owned window above its owner.
  EXPECT_LT(m_listing.Position(ids[2]), m_listing.Position(ids[1]));
  EXPECT_LT(m_listing.Position(ids[1]), m_listing.Position(ids[0]));
  for (const auto& w : m_listing.windows) {
    if (w.id == ids[0] || w.id == ids[1] || w.id == ids[2]) {
      EXPECT_EQ(w.processId, game->Pid());
    }
  }
  if (m_desktop->ListsWindowsNeverShown()) {
    EXPECT_GE(m_listing.Position(ids[3]), 0);
  }

  EXPECT_FALSE(m_list->HasOwner(ids[0]));
  EXPECT_TRUE(m_list->HasOwner(ids[1]));
  EXPECT_EQ(m_list->Title(ids[0], 2599), kLongTitleWide);
  EXPECT_EQ(m_list->Title(ids[0], 5), L"HOLLO");
  EXPECT_EQ(m_list->Title(ids[2], 2599), L"\ud55c\uae00 upper");
  EXPECT_EQ(m_list->Title(ids[2], 2), L"\ud55c\uae00");
}

// A window that has gone answers with failure values and ends nothing.
TEST_P(WindowListOnDesktop, VanishedWindowGivesTheFailureValues) {
  const auto game = StartGame({{WindowKind::Shown, "short-lived"}}, {0});
  ASSERT_TRUE(game) << "the game client's window was not listed";
  const platform::WindowId gone = game->Windows()[0];
  game->Kill();
  ASSERT_TRUE(WaitUntil(
      [&] {
        m_list->Snapshot(m_listing.windows);
        return m_listing.Position(gone) < 0;
      },
      30s));
  EXPECT_EQ(m_list->Title(gone, 2599), L"");
  EXPECT_TRUE(m_list->HasOwner(gone));
}

// A child window is no top-level window, even one that carries what a window
// manager marks its clients with: its top-level window stands for it.
TEST_P(WindowListOnDesktop, ChildWindowsAreNotListedTheirTopLevelWindowIs) {
  const auto game = StartGame({{WindowKind::Shown, "top"}, {WindowKind::Child, "inner"}}, {0});
  ASSERT_TRUE(game) << "the game client's window was not listed";
  for (const auto& w : m_listing.windows) EXPECT_NE(w.id, game->Windows()[1]);
}

// Asking about a window that never was ends nothing.
TEST(WindowList, NoSuchWindowGivesTheFailureValues) {
  std::string whyNot;
  const auto desktop = MakeDesktop(false, whyNot);
  ASSERT_TRUE(desktop) << whyNot;
  ASSERT_TRUE(desktop->Ok()) << "the desktop did not come up";
  const auto list = platform::CreateWindowList();
  testing::internal::CaptureStdout();
  const std::wstring title = list->Title(NoSuchWindow(), 100);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(title, L"");
  const std::string note = NoteForNoSuchWindow();
  if (note.empty()) {
    EXPECT_EQ(out, "");
  } else {
    EXPECT_NE(out.find(note), std::string::npos) << out;
  }
  EXPECT_TRUE(list->HasOwner(NoSuchWindow()));
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowListOnDesktop, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "WindowManager" : "NoWindowManager";
                         });

}  // namespace
}  // namespace listsuite
