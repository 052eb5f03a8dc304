// The process list and the window list against real processes and X clients.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/ProcessList.h"
#include "platform/WindowList.h"
#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::TempDir;
using testsupport::XvfbDisplay;

// A copy of `source` under `name`, so /proc shows that name for what runs it.
std::string CopyAs(const TempDir& dir, const std::string& source, const std::string& name) {
  const std::string target = dir / name;
  std::filesystem::copy_file(source, target);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  return target;
}

std::wstring NameOf(std::uint32_t pid) {
  std::vector<platform::ProcessEntry> entries;
  EXPECT_TRUE(platform::SystemProcessList().Snapshot(entries));
  for (const auto& e : entries)
    if (e.processId == pid) return e.exeFile;
  return L"<missing>";
}

TEST(ProcessList, PidOrderHeadedByPseudoEntryWithFileNames) {
  std::vector<platform::ProcessEntry> entries;
  ASSERT_TRUE(platform::SystemProcessList().Snapshot(entries));
  ASSERT_GT(entries.size(), 2u);
  EXPECT_EQ(entries[0].processId, 0u);
  for (std::size_t i = 2; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].processId, entries[i].processId);
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename();
  EXPECT_EQ(NameOf(static_cast<std::uint32_t>(getpid())), std::wstring(self.begin(), self.end()));
}

TEST(ProcessList, RenamedDeletedAndWineProcesses) {
  TempDir dir;
  const std::string sleep = "/bin/sleep";
  const std::string game = CopyAs(dir, sleep, "Game.exe");
  Child plain({game, "30"});
  const std::string deleted = CopyAs(dir, sleep, "gone.exe");
  Child gone({deleted, "30"});
  // Wine's loader runs the Windows program with its path as the first argument.
  const std::string loader = CopyAs(dir, sleep, "wine64-preloader");
  Child wine({"bash", "-c", "exec -a 'C:\\Games\\Vorn\\VornGame.exe' '" + loader + "' 30"});
  const std::string loader2 = CopyAs(dir, sleep, "wine-preloader");
  Child wineUnix({"bash", "-c", "exec -a '/home/u/.wine/drive_c/quill.exe' '" + loader2 + "' 30"});
  // Each child is read only once it has run its program (bash has exec'd, the spawn is done).
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        return NameOf(static_cast<std::uint32_t>(wineUnix.pid())) == L"quill.exe" &&
               NameOf(static_cast<std::uint32_t>(wine.pid())) == L"VornGame.exe" &&
               NameOf(static_cast<std::uint32_t>(gone.pid())) == L"gone.exe";
      },
      5s));
  std::filesystem::remove(deleted);
  EXPECT_EQ(NameOf(static_cast<std::uint32_t>(plain.pid())), L"Game.exe");
  EXPECT_EQ(NameOf(static_cast<std::uint32_t>(gone.pid())), L"gone.exe");
  EXPECT_EQ(NameOf(static_cast<std::uint32_t>(wine.pid())), L"VornGame.exe");
}

std::string WmName(const ::testing::TestParamInfo<XvfbDisplay::WindowManager>& param) {
  return param.param == XvfbDisplay::WindowManager::NoWm ? "NoWm" : "Openbox";
}

class WindowListTest : public ::testing::TestWithParam<XvfbDisplay::WindowManager> {};

TEST_P(WindowListTest, StackingOwnersTitlesAndProcesses) {
  XvfbDisplay display(GetParam());
  ASSERT_TRUE(display.Ok());
  setenv("DISPLAY", display.Name().c_str(), 1);
  Child client({CLIENT_PATH, "--window", "lower", "--owned", "owned", "--window",
                "\xed\x95\x9c\xea\xb8\x80 upper", "--hidden", "hidden"},
               display.Env());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return client.Output().find("ready") != std::string::npos; }, 10s));
  std::vector<platform::WindowId> ids;
  {
    const std::string out = client.Output();
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      ids.push_back(std::stoull(out.substr(at)));
      at = out.find('\n', at) + 1;
    }
  }
  const std::unique_ptr<platform::IWindowList> owned = platform::CreateWindowList();
  platform::IWindowList& list = *owned;
  std::vector<platform::TopLevelWindow> windows;
  // A window manager lists a window once it has taken it.
  auto position = [&](platform::WindowId id) {
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (windows[i].id == id) return static_cast<int>(i);
    return -1;
  };
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        list.Snapshot(windows);
        return position(ids[0]) >= 0 && position(ids[1]) >= 0 && position(ids[2]) >= 0;
      },
      5s));
  // Mapped last, on top.
  EXPECT_LT(position(ids[2]), position(ids[1]));
  EXPECT_LT(position(ids[1]), position(ids[0]));
  for (const auto& w : windows) {
    if (w.id == ids[0] || w.id == ids[1] || w.id == ids[2]) {
      EXPECT_EQ(w.processId, static_cast<std::uint32_t>(client.pid()));
    }
  }
  // Without a window manager every child of the root is listed, mapped or not.
  if (!display.HasWindowManager()) {
    EXPECT_GE(position(ids[3]), 0);
  }

  EXPECT_FALSE(list.HasOwner(ids[0]));
  EXPECT_TRUE(list.HasOwner(ids[1]));
  EXPECT_EQ(list.Title(ids[2], 2599), L"\ud55c\uae00 upper");
  EXPECT_EQ(list.Title(ids[2], 2), L"\ud55c\uae00");
  EXPECT_EQ(list.Title(ids[0], 2599), L"lower");

  // A window that has gone answers with failure values and ends nothing.
  client.Kill(SIGKILL);
  client.Wait(5s);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        list.Snapshot(windows);
        return position(ids[0]) < 0;
      },
      5s));
  EXPECT_EQ(list.Title(ids[0], 2599), L"");
  EXPECT_TRUE(list.HasOwner(ids[0]));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, WindowListTest,
                         ::testing::Values(XvfbDisplay::WindowManager::NoWm,
                                           XvfbDisplay::WindowManager::Openbox),
                         WmName);

}  // namespace
