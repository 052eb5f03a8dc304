// The built program's loading window on a private X server, with and without a
// window manager: how it looks, that the user cannot close it, and that the
// game's window or the time-out closes it.
#include <sys/stat.h>

#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/Drawing.h"
#include "platform/Resources.h"
#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"
// After gtest: Xlib defines None.
#include <X11/Xlib-xcb.h>

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::XvfbDisplay;

constexpr std::uint32_t kBarBack = 0x212224;  // COLORREF 0x242221 as 0x00RRGGBB
constexpr std::uint32_t kStatusGrey = 0xF2F2F2;
// Bounds a wait for what must happen: only a hang outlasts it.
constexpr auto kHang = 60s;

std::uint32_t Rgb(platform::COLORREF c) {
  return (static_cast<std::uint32_t>(platform::RedOf(c)) << 16) |
         (static_cast<std::uint32_t>(platform::GreenOf(c)) << 8) | platform::BlueOf(c);
}

std::string Launch(const std::string& code, const std::string& process, int timeout) {
  return "-env=TarnGameStarter," + code + "," + process + "," + std::to_string(timeout);
}

// The game: the test client under the game's process name.
std::unique_ptr<Child> StartGame(const TempDir& dir, const XvfbDisplay& display,
                                 std::vector<std::string> args) {
  const std::string game = dir / "game.exe";
  if (!std::filesystem::exists(game)) std::filesystem::copy_file(CLIENT_PATH, game);
  args.insert(args.begin(), game);
  auto child = std::make_unique<Child>(args, display.Env());
  WaitUntil([&] { return child->Output().find("ready") != std::string::npos; }, kHang);
  return child;
}

// The program keeps one running copy per user through an abstract socket, whose
// names belong to a network namespace, and a lock file in the user's runtime
// folder: run in a namespace of its own (when the system lets us) with a
// runtime folder of its own, a copy neither meets nor blocks copies that other
// tests start. The probe's wait only bounds a hang: a busy machine must not
// silently run the copies without a namespace of their own, where they would
// meet every other copy's guard.
bool Isolated() {
  static const bool isolated = [] {
    Child probe({"unshare", "-rn", "true"});
    return probe.Wait(kHang) == 0;
  }();
  return isolated;
}

std::vector<std::string> ProgramCommand(const std::string& launch) {
  if (Isolated()) return {"unshare", "-rn", testsupport::ProgramPath(), launch};
  return {testsupport::ProgramPath(), launch};
}

std::map<std::string, std::string> ProgramEnv(const XvfbDisplay& display) {
  std::map<std::string, std::string> env = display.Env();
  if (Isolated()) {
    static const TempDir runtime;
    static int starts = 0;
    const std::string folder = runtime / std::to_string(++starts);
    mkdir(folder.c_str(), 0700);
    env["XDG_RUNTIME_DIR"] = folder;
  }
  return env;
}

// Starts the program until its window shows. Without a namespace of its own, a
// copy ends at once while another test holds the guard; it is started again
// once the guard is free.
// `state` is the folder for its diagnostic log (XDG_STATE_HOME), when given.
std::unique_ptr<Child> StartShown(const XvfbDisplay& display, const std::string& launch,
                                  Window& window, const TempDir* state = nullptr) {
  std::unique_ptr<Child> program;
  window = None;
  auto env = ProgramEnv(display);
  if (state != nullptr) env["XDG_STATE_HOME"] = state->path();
  int starts = 0;
  std::string ended;  // how the copies that ended did, for a failure's message
  WaitUntil(
      [&] {
        if (!program || !program->Running()) {
          if (program) {
            ended += " " + std::to_string(program->Wait(0ms).value_or(-1));
            std::this_thread::sleep_for(200ms);
          }
          program = std::make_unique<Child>(ProgramCommand(launch), env);
          ++starts;
        }
        window = display.FindWindowOfProcess(program->pid());
        return window != None;
      },
      kHang);
  if (window == None) {
    ADD_FAILURE() << "no window of the program in " << kHang.count() << " s on " << display.Name()
                  << ": " << starts
                  << " copies started (in a namespace of their own: " << (Isolated() ? "yes" : "no")
                  << "), ended with status" << ended << "; the last one "
                  << (program->Running() ? "runs" : "ended")
                  << ", its output: " << program->Output();
  }
  return program;
}

// The diagnostic log's lines that `pid` wrote under `state` (XDG_STATE_HOME),
// without their time, version and pid.
std::vector<std::string> LogOf(const TempDir& state, pid_t pid) {
  const std::string marker = " pid " + std::to_string(pid) + ": ";
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadFile(state / "TarnGames/DOZizizoz/DOZizizoz.log"));
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at != std::string::npos) lines.push_back(line.substr(at + marker.size()));
  }
  return lines;
}

// Whether a line of `lines` begins with `start`.
bool HasLine(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// A length of the window's layout on a desktop of `dpi` pixels per inch,
// rounded as the program rounds it.
int Scaled(int length, int dpi) { return dpi <= 96 ? length : (length * dpi + 48) / 96; }

// What the screen shows of the window at (x, y): the background, the status
// text left-aligned in its box, the bar's bottom rows, all at the desktop's
// scale. `tolerance` allows for a screen that quantises colours.
void ExpectLoadingWindowPixels(const XvfbDisplay& display, int x, int y, int tolerance,
                               int dpi = 96) {
  const auto s = [dpi](int length) { return Scaled(length, dpi); };
  const XvfbDisplay::Image shot = display.Grab(x, y, s(410), s(230));
  ASSERT_EQ(shot.pixels.size(), static_cast<std::size_t>(s(410)) * s(230));
  platform::CBitmap background;
  ASSERT_TRUE(platform::LoadBitmapResource(platform::IDB_BACKGROUND, background));
  // Stretched smoothly, a pixel mixes its neighbours in the picture.
  const int smooth = dpi > 96 ? 4 : 0;
  for (const auto& [px, py] : {std::pair{5, 5}, {400, 10}, {10, 200}, {300, 60}, {205, 130}}) {
    EXPECT_TRUE(testsupport::Near(shot.At(s(px), s(py)), Rgb(background.GetPixel(px, py)),
                                  tolerance + smooth))
        << px << "," << py;
  }
  int grey = 0, leftmost = shot.width, top = shot.height, bottom = 0;
  for (int py = 0; py < shot.height; ++py) {
    for (int px = 0; px < shot.width; ++px) {
      if (!testsupport::Near(shot.At(px, py), kStatusGrey, 24)) continue;
      const platform::COLORREF under = background.GetPixel(px * 96 / dpi, py * 96 / dpi);
      if (testsupport::Near(Rgb(under), kStatusGrey, 24 + tolerance + smooth)) continue;
      EXPECT_TRUE(px >= s(80) && px < s(380) && py >= s(140) && py < s(170)) << px << "," << py;
      ++grey;
      leftmost = std::min(leftmost, px);
      top = std::min(top, py);
      bottom = std::max(bottom, py);
    }
  }
  EXPECT_GT(grey, s(100) * s(100) / 100);
  EXPECT_LT(leftmost, s(100));  // left-aligned in its box
  // The text's height follows the scale: it is drawn at the scaled size.
  EXPECT_GE(bottom - top + 1, s(11)) << top << ".." << bottom;
  for (int row = s(227); row < s(230); ++row) {
    EXPECT_TRUE(testsupport::Near(shot.At(s(405), row), kBarBack, tolerance)) << row;
  }
  EXPECT_TRUE(testsupport::Near(shot.At(s(405), s(227) - 1), Rgb(background.GetPixel(405, 226)),
                                tolerance + smooth));
}

// How many connections the X server holds from process `pid` (X-Resource
// knows each local client's process).
int ConnectionsOf(const XvfbDisplay& display, pid_t pid) {
  xcb_connection_t* const c = XGetXCBConnection(display.Connection());
  const xcb_res_client_id_spec_t everyClient{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)> reply(
      xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &everyClient), nullptr),
      std::free);
  if (reply == nullptr) return -1;
  int count = 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if (xcb_res_client_id_value_value_length(it.data) == 1 &&
        static_cast<pid_t>(xcb_res_client_id_value_value(it.data)[0]) == pid) {
      ++count;
    }
  }
  return count;
}

class LoadingWindowTest : public ::testing::TestWithParam<XvfbDisplay::WindowManager> {
 protected:
  void SetUp() override {
    m_display = std::make_unique<XvfbDisplay>(GetParam());
    ASSERT_TRUE(m_display->Ok());
  }
  std::unique_ptr<Child> StartProgram(const std::string& launch, const TempDir* state = nullptr) {
    return StartShown(*m_display, launch, m_window, state);
  }
  Window WaitForWindow(const Child&) const { return m_window; }
  Window m_window = None;
  std::unique_ptr<XvfbDisplay> m_display;
};

std::string WmName(const ::testing::TestParamInfo<XvfbDisplay::WindowManager>& param) {
  return param.param == XvfbDisplay::WindowManager::NoWm ? "NoWm" : "Openbox";
}

TEST_P(LoadingWindowTest, ShowsCentredUndecoratedWindowThatTheUserCannotClose) {
  auto program = StartProgram(Launch("demo", "absent.exe", 300));
  const Window window = WaitForWindow(*program);
  ASSERT_NE(window, None);
  std::this_thread::sleep_for(300ms);

  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(m_display->Geometry(window, x, y, width, height));
  EXPECT_EQ(width, 410);
  EXPECT_EQ(height, 230);
  EXPECT_EQ(x, (1280 - 410) / 2);
  EXPECT_EQ(y, (800 - 230) / 2);
  EXPECT_EQ(m_display->Cardinals(window, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS"),
            (std::vector<long>{2, 0, 0, 0, 0}));
  const auto state = m_display->AtomList(window, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  EXPECT_EQ(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  if (m_display->HasWindowManager()) {
    EXPECT_EQ(m_display->Cardinals(window, "_NET_FRAME_EXTENTS", "CARDINAL"),
              (std::vector<long>{0, 0, 0, 0}));
  }

  ExpectLoadingWindowPixels(*m_display, x, y, 2);
  // The animation moves.
  const auto first = m_display->Grab(x + 181, y + 75, 48, 48).pixels;
  EXPECT_TRUE(
      WaitUntil([&] { return m_display->Grab(x + 181, y + 75, 48, 48).pixels != first; }, kHang));

  // Close requests, Enter, Escape and Alt+F4 change nothing.
  m_display->SendDeleteWindow(window);
  const std::string id = std::to_string(window);
  Child keys({"xdotool", "key", "--window", id, "Return", "Escape", "alt+F4"}, m_display->Env());
  keys.Wait(5s);
  Child focus({"xdotool", "windowactivate", "--sync", id, "key", "Return", "Escape", "alt+F4"},
              m_display->Env());
  focus.Wait(5s);
  if (m_display->HasWindowManager()) {
    Child close({"wmctrl", "-i", "-c", id}, m_display->Env());
    close.Wait(5s);
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(m_display->FindWindowOfProcess(program->pid()), window);

  // By now two ticks or more have filled the bar's left part.
  EXPECT_FALSE(testsupport::Near(m_display->Grab(x, y + 228, 1, 1).At(0, 0), kBarBack, 2));
}

// The window, its animation and the game's detection share what they send
// and read: two connections in all, one for the window and its pictures, one
// for the list of the desktop's windows.
TEST_P(LoadingWindowTest, TalksToTheServerOverTwoConnections) {
  auto program = StartProgram(Launch("demo", "absent.exe", 300));
  const Window window = WaitForWindow(*program);
  ASSERT_NE(window, None);
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(m_display->Geometry(window, x, y, width, height));
  // The animation moves (its pictures are kept), and the bar moves: a tick
  // has walked the desktop's windows before it painted.
  const auto bar = m_display->Grab(x, y + 228, width, 1).pixels;
  const auto first = m_display->Grab(x + 181, y + 75, 48, 48).pixels;
  ASSERT_TRUE(
      WaitUntil([&] { return m_display->Grab(x + 181, y + 75, 48, 48).pixels != first; }, kHang));
  ASSERT_TRUE(
      WaitUntil([&] { return m_display->Grab(x, y + 228, width, 1).pixels != bar; }, kHang));
  EXPECT_EQ(ConnectionsOf(*m_display, program->pid()), 2);
  EXPECT_TRUE(program->Running());
}

TEST_P(LoadingWindowTest, WindowDestroyedByAnotherProgramEndsTheSession) {
  auto program = StartProgram(Launch("demo", "absent.exe", 300));
  const Window window = WaitForWindow(*program);
  ASSERT_NE(window, None);
  Child close({"xdotool", "windowclose", std::to_string(window)}, m_display->Env());
  EXPECT_EQ(close.Wait(kHang), 0);
  // It ends as if its window had closed itself, guard released, and is not
  // ended by the errors its requests on the gone window bring.
  EXPECT_EQ(program->Wait(kHang), 0);
}

TEST_P(LoadingWindowTest, ShowsAsASplashThatLeavesTheKeyboardFocusAlone) {
  TempDir dir;
  auto game = StartGame(dir, *m_display, {"--window", "typing here"});
  const std::string typing = game->Output().substr(0, game->Output().find('\n'));
  Child activate({"xdotool", "windowactivate", "--sync", typing}, m_display->Env());
  activate.Wait(5s);
  auto program = StartProgram(Launch("demo", "absent.exe", 300));
  const Window window = WaitForWindow(*program);
  ASSERT_NE(window, None);
  EXPECT_EQ(m_display->AtomList(window, "_NET_WM_WINDOW_TYPE"),
            (std::vector<std::string>{"_NET_WM_WINDOW_TYPE_SPLASH"}));
  EXPECT_EQ(m_display->Cardinals(window, "_NET_WM_USER_TIME", "CARDINAL"), (std::vector<long>{0}));
  if (!m_display->HasWindowManager()) return;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(m_display->Cardinals(DefaultRootWindow(m_display->Connection()), "_NET_ACTIVE_WINDOW",
                                 "WINDOW"),
            (std::vector<long>{std::stol(typing)}));
}

TEST_P(LoadingWindowTest, GameWindowClosesItWithinATick) {
  TempDir dir;
  auto game = StartGame(dir, *m_display, {"--owned", "splash", "--window", "main"});
  TempDir state;
  auto program = StartProgram(Launch("other", "GAME.EXE", 300), &state);
  ASSERT_NE(WaitForWindow(*program), None);
  // The time-out is 300 s; how many ticks it takes is LoadingTickTest's.
  EXPECT_TRUE(program->Wait(kHang).has_value());
  const auto log = LogOf(state, program->pid());
  EXPECT_TRUE(HasLine(log, "window: closing: the game's window is up"))
      << testing::PrintToString(log);
}

TEST_P(LoadingWindowTest, TimeOutClosesIt) {
  TempDir state;
  auto program = StartProgram(Launch("demo", "absent.exe", 1), &state);
  ASSERT_NE(WaitForWindow(*program), None);
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_TRUE(program->Wait(kHang).has_value());
  EXPECT_GT(std::chrono::steady_clock::now() - shown, 900ms);
  const auto log = LogOf(state, program->pid());
  EXPECT_TRUE(HasLine(log, "window: closing: time-out, ")) << testing::PrintToString(log);
  EXPECT_TRUE(HasLine(log, "window: closed, end code 1")) << testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, LoadingWindowTest,
                         ::testing::Values(XvfbDisplay::WindowManager::NoWm,
                                           XvfbDisplay::WindowManager::Openbox),
                         WmName);

// Desktops other than one 24-bit screen: where the window goes and that it
// shows the same picture, within what the screen's colours can tell apart.
struct DesktopCase {
  const char* name;
  XvfbDisplay::WindowManager wm;
  XvfbDisplay::Screen screen;
  int x;
  int y;
  int width;
  int height;
  int tolerance;     // per channel; -1: the window does not fit, no pixel check
  int drawnDpi = 0;  // the scale the window is drawn at; 0: the desktop's
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

class LoadingWindowDesktop : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(LoadingWindowDesktop, ShowsOnItsPrimaryMonitorInTheScreensColours) {
  const DesktopCase& c = GetParam();
  XvfbDisplay display(c.wm, c.screen);
  ASSERT_TRUE(display.Ok());
  Window window = None;
  auto program = StartShown(display, Launch("demo", "absent.exe", 300), window);
  ASSERT_NE(window, None);
  std::this_thread::sleep_for(300ms);
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(display.Geometry(window, x, y, width, height));
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
  const int dpi = c.drawnDpi > 0 ? c.drawnDpi : std::max(96, c.screen.dpi);
  if (c.tolerance >= 0) ExpectLoadingWindowPixels(display, x, y, c.tolerance, dpi);
  EXPECT_TRUE(program->Running());
}

constexpr auto kNoWm = XvfbDisplay::WindowManager::NoWm;
constexpr auto kOpenbox = XvfbDisplay::WindowManager::Openbox;

INSTANTIATE_TEST_SUITE_P(
    Screens, LoadingWindowDesktop,
    ::testing::Values(
        // 5-6 bits a channel: a step of about 8 levels, rounded.
        DesktopCase{"Depth16", kNoWm, {1280, 800, 16, 1}, 435, 285, 410, 230, 6},
        DesktopCase{"Depth15", kNoWm, {1280, 800, 15, 1}, 435, 285, 410, 230, 6},
        DesktopCase{"Depth30", kNoWm, {1280, 800, 30, 1}, 435, 285, 410, 230, 2},
        // A colormap: the nearest of six levels a channel.
        DesktopCase{"Colormapped8", kNoWm, {1280, 800, 8, 1}, 435, 285, 410, 230, 28},
        // Smaller than the window: its top-left corner stays on the screen.
        DesktopCase{"SmallScreen", kNoWm, {320, 200, 24, 1}, 0, 0, 410, 230, -1},
        DesktopCase{"SmallScreenOpenbox", kOpenbox, {320, 200, 24, 1}, 0, 0, 410, 230, -1},
        // Two monitors side by side: centred on the first, not across the seam.
        DesktopCase{"TwoMonitors", kNoWm, {1280, 800, 24, 2}, 435, 285, 410, 230, 2},
        DesktopCase{"TwoMonitorsOpenbox", kOpenbox, {1280, 800, 24, 2}, 435, 285, 410, 230, 2},
        // Dense screens: everything at Xft.dpi / 96 of its size; 96 is today's size.
        DesktopCase{"Dpi192", kNoWm, {1280, 800, 24, 1, 192}, 230, 170, 820, 460, 2},
        DesktopCase{"Dpi144", kNoWm, {1280, 800, 24, 1, 144}, 332, 227, 615, 345, 2},
        DesktopCase{"Dpi144Openbox", kOpenbox, {1280, 800, 24, 1, 144}, 332, 227, 615, 345, 2},
        DesktopCase{"Dpi96", kNoWm, {1280, 800, 24, 1, 96}, 435, 285, 410, 230, 2},
        DesktopCase{"Dpi192TwoMonitors", kNoWm, {1280, 800, 24, 2, 192}, 230, 170, 820, 460, 2},
        // A scale the screen cannot hold: the largest at which the whole window shows.
        DesktopCase{"Dpi192SmallScreen", kNoWm, {800, 600, 24, 1, 192}, 0, 76, 799, 448, 2, 187},
        DesktopCase{
            "Dpi192SmallScreenOpenbox", kOpenbox, {800, 600, 24, 1, 192}, 0, 76, 799, 448, 2, 187},
        DesktopCase{"Dpi480", kNoWm, {1280, 800, 24, 1, 480}, 1, 42, 1277, 716, 2, 299}),
    [](const ::testing::TestParamInfo<DesktopCase>& param) { return param.param.name; });

// Root-window properties that any client may set, read as a desktop's work
// area: a check window makes the desktop look managed, and no window manager
// runs to put the properties right again.
struct WorkAreaCase {
  const char* name;
  std::vector<unsigned long> workArea;        // _NET_WORKAREA
  std::vector<unsigned long> currentDesktop;  // _NET_CURRENT_DESKTOP; empty: none
  int dpi;                                    // Xft.dpi; 0: none
  int x;
  int y;
  int width;
  int height;
};

void PrintTo(const WorkAreaCase& c, std::ostream* os) { *os << c.name; }

void PublishCardinals(Display* display, const char* name,
                      const std::vector<unsigned long>& values) {
  // Xlib takes 32-bit items as longs.
  const std::vector<long> items(values.begin(), values.end());
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False),
                  XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()),
                  static_cast<int>(items.size()));
}

class LoadingWindowWorkArea : public ::testing::TestWithParam<WorkAreaCase> {};

TEST_P(LoadingWindowWorkArea, IsCentredOnThePublishedAreaWhateverItsValues) {
  const WorkAreaCase& c = GetParam();
  XvfbDisplay display(kNoWm, XvfbDisplay::Screen{1280, 800, 24, 1, c.dpi});
  ASSERT_TRUE(display.Ok());
  Display* const test = display.Connection();
  const Window root = DefaultRootWindow(test);
  const Window check = XCreateSimpleWindow(test, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom supporting = XInternAtom(test, "_NET_SUPPORTING_WM_CHECK", False);
  for (const Window on : {check, root}) {
    XChangeProperty(test, on, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
  }
  PublishCardinals(test, "_NET_WORKAREA", c.workArea);
  if (!c.currentDesktop.empty()) PublishCardinals(test, "_NET_CURRENT_DESKTOP", c.currentDesktop);
  XSync(test, False);

  Window window = None;
  auto program = StartShown(display, Launch("demo", "absent.exe", 300), window);
  ASSERT_NE(window, None);
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(display.Geometry(window, x, y, width, height));
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_TRUE(program->Running());
}

INSTANTIATE_TEST_SUITE_P(
    RootProperties, LoadingWindowWorkArea,
    ::testing::Values(
        WorkAreaCase{"CurrentDesktopAtTheTopOfItsRange",
                     {100, 50, 600, 400},
                     {0xFFFFFFFF},
                     0,
                     195,
                     135,
                     410,
                     230},
        WorkAreaCase{"CurrentDesktopPastTheList", {100, 50, 600, 400}, {7}, 0, 195, 135, 410, 230},
        WorkAreaCase{
            "SecondDesktopsArea", {0, 0, 1280, 800, 100, 50, 600, 400}, {1}, 0, 195, 135, 410, 230},
        WorkAreaCase{"ShortList", {100, 50, 600}, {0}, 0, 435, 285, 410, 230},
        // Edges past the largest signed 32-bit value: off the screen, so the
        // monitor is the area.
        WorkAreaCase{"AreaReachingPastTheRange",
                     {0x7fffff00, 0, 0x7fffff00, 800},
                     {0},
                     0,
                     435,
                     285,
                     410,
                     230},
        WorkAreaCase{
            "AreaOfTheLargestLengths", {0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {0}, 0, 435, 285, 410, 230},
        // A dense desktop: the scale the area holds, centred on it.
        WorkAreaCase{"DenseOnASmallArea", {100, 50, 600, 400}, {0}, 192, 101, 82, 598, 335}),
    [](const ::testing::TestParamInfo<WorkAreaCase>& param) { return param.param.name; });

// The title rules against a real client (no window manager needed). The
// starter passes the launch argument as one argument, blanks included.
TEST(LoadingWindowRules, TitleRuleDecidesForVorn) {
  XvfbDisplay display;
  ASSERT_TRUE(display.Ok());
  TempDir dir;
  const struct {
    std::string launch;
    const char* title;
    bool closes;
  } rows[] = {
      {Launch("Vorn", "game.exe", 300), "HOLLOWMARCH'S IRON FRONTLINES 1.0", true},
      {Launch("vorn", "game.exe", 300), "Launcher", false},
      {Launch("vorn", " game.exe ", 300), "Launcher", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.launch);
    auto game = StartGame(dir, display, {"--window", row.title});
    Window window = None;
    TempDir state;
    auto program = StartShown(display, row.launch, window, &state);
    EXPECT_NE(window, None);
    // The time-out is 300 s: a window that closes sooner closed by the title
    // rule, as the log says. One that stays is watched for a few ticks.
    EXPECT_EQ(program->Wait(row.closes ? kHang : 2500ms).has_value(), row.closes);
    const auto log = LogOf(state, program->pid());
    EXPECT_EQ(HasLine(log, "window: game window found: process \"game.exe\", pid " +
                               std::to_string(game->pid()) +
                               ", by the rule: game code \"vorn\" needs a title with "
                               "\"HOLLOWMARCH'S IRON FRONTLINES\""),
              row.closes)
        << testing::PrintToString(log);
    EXPECT_EQ(HasLine(log, "window: closing: the game's window is up"), row.closes)
        << testing::PrintToString(log);
  }
}

}  // namespace

namespace {

// Starts `argv` with its standard error going to a pipe whose reader has
// gone, as at the end of a desktop session whose log reader ended with it.
std::unique_ptr<Child> StartWithStandardErrorUnread(const std::vector<std::string>& argv,
                                                    const std::map<std::string, std::string>& env) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  close(ends[0]);
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(ends[1], 2);  // inherited: dup2 clears close-on-exec
  auto child = std::make_unique<Child>(argv, env);
  dup2(saved, 2);
  close(saved);
  close(ends[1]);
  return child;
}

// An X server that ends under the program (killed, or stopping as at the end
// of a desktop session) ends it with status 1, as Xlib's handler of a lost
// connection has it, never by a signal: neither Xlib's message about it on a
// standard error nobody reads any more, nor a write to the gone server, may
// raise SIGPIPE. Repeated, so that the server goes at several moments of the
// animation.
TEST(LoadingWindowEnd, XServerEndingEndsTheProgramWithStatusOne) {
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE(run);
    Child server(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(WaitUntil(
        [&] { return server.Output().find('\n') != std::string::npos || !server.Running(); },
        kHang));
    const std::string output = server.Output();
    ASSERT_NE(output.find('\n'), std::string::npos) << "Xvfb did not start";
    const TempDir runtime;  // the guard's lock file, apart from other tests' copies
    const std::map<std::string, std::string> env{
        {"DISPLAY", ":" + output.substr(0, output.find('\n'))},
        {"XDG_RUNTIME_DIR", runtime.path()}};
    const auto command = ProgramCommand(Launch("demo", "absent.exe", 300));
    auto program = run % 3 == 2 ? std::make_unique<Child>(command, env)
                                : StartWithStandardErrorUnread(command, env);
    ASSERT_NE(program, nullptr);
    // Its window is up (xdotool's own connection ends before the server does).
    Child shown(
        {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(program->pid())},
        env);
    ASSERT_EQ(shown.Wait(kHang), 0);
    ASSERT_TRUE(program->Running());
    // The animation goes on for a moment first in some runs (not a wait for
    // anything).
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * (run % 4)));
    server.Kill(run % 2 == 0 ? SIGKILL : SIGTERM);
    ASSERT_TRUE(server.Wait(kHang).has_value());
    EXPECT_EQ(program->Wait(kHang), 1);  // 128 + 13 for SIGPIPE
  }
}

}  // namespace
