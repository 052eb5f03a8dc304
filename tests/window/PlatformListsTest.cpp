// The process list and the window list against real processes and X clients.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/ProcessList.h"
#include "platform/Text.h"
#include "platform/WindowList.h"
#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"

// Opening a directory stream fails only when memory runs out; this stand-in
// makes it fail on demand and otherwise passes the call on.
bool g_failDirectoryStreams = false;

extern "C" DIR* fdopendir(int fd) {
  if (g_failDirectoryStreams) {
    errno = ENOMEM;
    return nullptr;
  }
  using Real = DIR* (*)(int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdopendir"));
  return real(fd);
}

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

// Names are read only for the processes asked for; one that is not running is
// left out, and the first entry stays the one that is never examined.
TEST(ProcessList, SnapshotOfTheAskedProcessesOnly) {
  TempDir dir;
  Child game({CopyAs(dir, "/bin/sleep", "Game.exe"), "30"});
  Child ended({"true"});
  ASSERT_TRUE(ended.Wait(5s).has_value());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return NameOf(static_cast<std::uint32_t>(game.pid())) == L"Game.exe"; }, 5s));
  std::vector<std::uint32_t> asked = {static_cast<std::uint32_t>(getpid()),
                                      static_cast<std::uint32_t>(game.pid()),
                                      static_cast<std::uint32_t>(ended.pid())};
  std::sort(asked.begin(), asked.end());
  std::vector<platform::ProcessEntry> entries;
  ASSERT_TRUE(platform::SystemProcessList().SnapshotOf(asked, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].processId, 0u);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename();
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].processId == static_cast<std::uint32_t>(game.pid())) {
      EXPECT_EQ(entries[i].exeFile, L"Game.exe");
    } else {
      EXPECT_EQ(entries[i].processId, static_cast<std::uint32_t>(getpid()));
      EXPECT_EQ(entries[i].exeFile, std::wstring(self.begin(), self.end()));
    }
  }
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

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(ProcessList, FailedListingFailsTheSnapshotAndKeepsNoDescriptor) {
  const std::size_t before = OpenDescriptors();
  std::vector<platform::ProcessEntry> entries{{1, L"stale"}};
  g_failDirectoryStreams = true;
  const bool taken = platform::SystemProcessList().Snapshot(entries);
  g_failDirectoryStreams = false;
  EXPECT_FALSE(taken);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ProcessList, NamesThatAreNotUtf8StayApart) {
  TempDir dir;
  Child first({CopyAs(dir, "/bin/sleep", "game\xFF.bin"), "30"});
  Child second({CopyAs(dir, "/bin/sleep", "game\xFE.bin"), "30"});
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        return platform::ToUtf8(NameOf(static_cast<std::uint32_t>(first.pid()))) ==
                   "game\xFF.bin" &&
               platform::ToUtf8(NameOf(static_cast<std::uint32_t>(second.pid()))) == "game\xFE.bin";
      },
      5s));
  EXPECT_NE(NameOf(static_cast<std::uint32_t>(first.pid())),
            NameOf(static_cast<std::uint32_t>(second.pid())));
}

// Who reads the snapshot: another user, who may not read this user's process
// images, or this user without capabilities, who may not read the image of a
// process that has made itself non-dumpable.
enum class Reader { OtherUser, WithoutCapabilities };

bool BecomeReader(Reader reader) {
  if (reader == Reader::OtherUser) {
    return setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capset, &header, none) == 0;
}

// The name of `pid` in a snapshot taken by `reader` (a child process).
std::wstring NameSeenBy(Reader reader, std::uint32_t pid) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return L"<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string name = "<rights kept>";
    if (BecomeReader(reader)) {
      std::vector<platform::ProcessEntry> entries;
      platform::SystemProcessList().Snapshot(entries);
      name = "<missing>";
      for (const auto& e : entries)
        if (e.processId == pid) name = platform::ToUtf8(e.exeFile);
    }
    const ssize_t written = write(pipeFds[1], name.data(), name.size());
    _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string bytes;
  char buffer[512];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return platform::FromUtf8Escaped(bytes);
}

// A game's file name is longer than the kernel's 15-byte short name; where the
// image cannot be read, the whole name comes from the process's first
// argument, as long as the short name begins it.
TEST(ProcessList, HiddenImagesAreNamedByTheArgumentTheyWereStartedBy) {
  TempDir dir;
  const std::string game = CopyAs(dir, HIDDEN_PROCESS_PATH, "hollowmarch-frontlines.bin");
  Child started({game});
  Child renamed({"bash", "-c", "exec -a 'worker: hollowmarch-frontlines.bin' '" + game + "'"});
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return started.Output() == "ready\n" && renamed.Output() == "ready\n"; }, 5s));
  struct Case {
    Reader reader;
    const Child& process;
    std::wstring expected;
  };
  const Case cases[] = {
      {Reader::OtherUser, started, L"hollowmarch-frontlines.bin"},
      {Reader::WithoutCapabilities, started, L"hollowmarch-frontlines.bin"},
      // Arguments written over by the program do not name it: the short name stays.
      {Reader::WithoutCapabilities, renamed, L"hollowmarch-fro"},
  };
  for (const Case& c : cases) {
    if (c.reader == Reader::OtherUser && geteuid() != 0) continue;  // needs to change user
    SCOPED_TRACE(c.reader == Reader::OtherUser ? "another user" : "no capabilities");
    EXPECT_EQ(NameSeenBy(c.reader, static_cast<std::uint32_t>(c.process.pid())), c.expected);
  }
  // This process may read them all.
  EXPECT_EQ(NameOf(static_cast<std::uint32_t>(renamed.pid())), L"hollowmarch-frontlines.bin");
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
  // A window manager lists a window once it has taken it; a loaded machine
  // may keep a window manager that has just started busy for seconds.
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
      30s));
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
      30s));
  EXPECT_EQ(list.Title(ids[0], 2599), L"");
  EXPECT_TRUE(list.HasOwner(ids[0]));
}

// Without a window manager nothing is framed: a child window that carries
// WM_STATE (any client may set it) does not stand in for its top-level window.
TEST(WindowList, WithoutAWindowManagerTheRootsChildrenAreTheWindows) {
  XvfbDisplay display(XvfbDisplay::WindowManager::NoWm);
  ASSERT_TRUE(display.Ok());
  setenv("DISPLAY", display.Name().c_str(), 1);
  Display* own = display.Connection();
  const Window top = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 40, 40, 0, 0, 0);
  const Window inner = XCreateSimpleWindow(own, top, 0, 0, 20, 20, 0, 0, 0);
  const Atom wmState = XInternAtom(own, "WM_STATE", False);
  const long state[2] = {1, 0};
  XChangeProperty(own, inner, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state), 2);
  XMapSubwindows(own, top);
  XMapWindow(own, top);
  XSync(own, False);

  const std::unique_ptr<platform::IWindowList> list = platform::CreateWindowList();
  std::vector<platform::TopLevelWindow> windows;
  ASSERT_TRUE(list->Snapshot(windows));
  bool listsTop = false;
  for (const auto& w : windows) {
    EXPECT_NE(w.id, inner);
    listsTop = listsTop || w.id == top;
  }
  EXPECT_TRUE(listsTop);
}

// Asking about a window that does not exist is an X error: it ends nothing,
// but leaves a line on standard output.
TEST(WindowList, XErrorsLeaveALineOnStandardOutput) {
  XvfbDisplay display(XvfbDisplay::WindowManager::NoWm);
  ASSERT_TRUE(display.Ok());
  setenv("DISPLAY", display.Name().c_str(), 1);
  const std::unique_ptr<platform::IWindowList> list = platform::CreateWindowList();
  testing::internal::CaptureStdout();
  const std::wstring title = list->Title(0x3FFFFFE, 100);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(title, L"");
  EXPECT_NE(out.find("X error 3 on request 20"), std::string::npos)
      << out;  // BadWindow, GetProperty
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, WindowListTest,
                         ::testing::Values(XvfbDisplay::WindowManager::NoWm,
                                           XvfbDisplay::WindowManager::Openbox),
                         WmName);

}  // namespace
