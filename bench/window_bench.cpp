// Loading window benchmarks, on private Xvfb displays:
//  1. one detection tick with about 1,000 processes and 100 top-level windows
//     (openbox), against `wmctrl -lp` plus `pgrep` answering the same question;
//  2. one detection tick without a window manager, with 300 top-level windows
//     and 300 idle processes named like the game, whose longest tick is what
//     the loading window's event loop waits for; and in that crowd, the time
//     from the game's window to the end of the program's loading window.
// CPU and memory of the animating window: bench/cost.py.
// Prints "ROW|figure|goal|measured|ratio" lines (bench/run_all.sh) and a
// readable line for each.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessList.h"
#include "platform/WindowList.h"
#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"
#include "window/GameWindowDetection.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Child;

void Row(const std::string& figure, const std::string& goal, const std::string& measured,
         const std::string& ratio) {
  std::printf("ROW|%s|%s|%s|%s\n", figure.c_str(), goal.c_str(), measured.c_str(), ratio.c_str());
  std::printf("%-44s goal %-28s measured %-14s %s\n", figure.c_str(), goal.c_str(),
              measured.c_str(), ratio.c_str());
  std::fflush(stdout);
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::size_t ProcessCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++count;
  }
  return count;
}

void DetectionTick(const testsupport::XvfbDisplay& display) {
  // 100 top-level windows: the game's (this process's) is the lowest, so the
  // walk passes the 99 of another process above it.
  Display* client = XOpenDisplay(display.Name().c_str());
  if (client == nullptr) return;
  const Atom netName = XInternAtom(client, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(client, "UTF8_STRING", False);
  const Window game = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 50, 50, 0, 0, 0);
  const std::string title = "Quill Game Launcher";
  XChangeProperty(client, game, netName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XMapWindow(client, game);
  XSync(client, False);
  std::vector<std::string> others{GAME_CLIENT_PATH};
  for (int i = 1; i < 100; ++i) {
    others.push_back("--window");
    others.push_back("window " + std::to_string(i));
  }
  Child other(others, display.Env());
  testsupport::WaitUntil([&] { return other.Output().find("ready") != std::string::npos; }, 10s);

  // Processes up to about 1,000.
  std::vector<std::unique_ptr<Child>> sleepers;
  const std::size_t running = ProcessCount();
  while (running + sleepers.size() < 1000) {
    sleepers.push_back(std::make_unique<Child>(std::vector<std::string>{"sleep", "120"}));
  }
  std::this_thread::sleep_for(1500ms);  // the window manager takes the windows
  const std::size_t processes = ProcessCount();

  setenv("DISPLAY", display.Name().c_str(), 1);
  const std::wstring self = [] {
    const std::string name = std::filesystem::read_symlink("/proc/self/exe").filename();
    return std::wstring(name.begin(), name.end());
  }();
  auto windows = platform::CreateWindowList();
  // On a busy machine the window manager may take longer to list them all.
  testsupport::WaitUntil(
      [&] {
        std::vector<platform::TopLevelWindow> listed;
        windows->Snapshot(listed);
        return listed.size() >= 100;
      },
      10s);
  CGameWindowDetection detection(platform::SystemProcessList(), *windows);
  std::vector<platform::ProcessEntry> found;
  detection.DetectGameWindow(L"quill", self, found);  // warm-up
  // The median: on a shared machine one round in fifty may lose the CPU.
  const int rounds = 50;
  std::vector<double> ticks;
  for (int i = 0; i < rounds; ++i) {
    found.clear();
    const auto start = Clock::now();
    detection.DetectGameWindow(L"quill", self, found);
    ticks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ticks.begin(), ticks.end());
  const double ms = ticks[ticks.size() / 2];
  std::printf("detection tick: median %.3f ms, longest %.3f ms\n", ms, ticks.back());

  std::vector<platform::TopLevelWindow> listed;
  const auto windowsStart = Clock::now();
  for (int i = 0; i < rounds; ++i) windows->Snapshot(listed);
  const double windowsMs =
      std::chrono::duration<double, std::milli>(Clock::now() - windowsStart).count() / rounds;
  std::printf("of which the window list: %.3f ms (%zu windows)\n", windowsMs, listed.size());

  // What the tick no longer does: name every process.
  std::vector<platform::ProcessEntry> entries;
  const auto listStart = Clock::now();
  for (int i = 0; i < rounds; ++i) platform::SystemProcessList().Snapshot(entries);
  const double listMs =
      std::chrono::duration<double, std::milli>(Clock::now() - listStart).count() / rounds;
  std::printf("a whole process snapshot, for comparison: %.3f ms (%zu entries)\n", listMs,
              entries.size());

  const std::string selfName(self.begin(), self.end());
  const int peerRounds = 10;
  const auto peerStart = Clock::now();
  for (int i = 0; i < peerRounds; ++i) {
    Child wmctrl({"wmctrl", "-lp"}, display.Env());
    Child pgrep({"pgrep", "-x", selfName.substr(0, 15)});
    wmctrl.Wait(10s);
    pgrep.Wait(10s);
  }
  const double peerMs =
      std::chrono::duration<double, std::milli>(Clock::now() - peerStart).count() / peerRounds;

  std::printf("detection: %zu processes, 100 windows, found %zu\n", processes, found.size());
  Row("detection tick (1000 processes, 100 windows)", "<= 1 ms", Fixed(ms, 3) + " ms median",
      Fixed(peerMs / ms, 1) + "x faster than wmctrl -lp + pgrep (" + Fixed(peerMs, 2) + " ms)");
  sleepers.clear();
  XCloseDisplay(client);
}

// The worst case for the window list: no window manager, so the root's
// children are the top-level windows, and many processes by the game's name
// that have no window at all.
void CrowdedTickWithoutWindowManager(const std::string& program) {
  testsupport::XvfbDisplay display(testsupport::XvfbDisplay::WindowManager::NoWm);
  if (!display.Ok()) return;
  Display* client = XOpenDisplay(display.Name().c_str());
  if (client == nullptr) return;
  // The program's own window interns this atom, so it exists on every display
  // the detection runs against.
  XInternAtom(client, "WM_STATE", False);
  const Window game = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(client, game);
  XSync(client, False);
  std::vector<std::string> others{GAME_CLIENT_PATH};
  for (int i = 1; i < 300; ++i) {
    others.push_back("--window");
    others.push_back("window " + std::to_string(i));
  }
  Child other(others, display.Env());
  testsupport::WaitUntil([&] { return other.Output().find("ready") != std::string::npos; }, 10s);

  const std::string selfName = std::filesystem::read_symlink("/proc/self/exe").filename();
  testsupport::TempDir dir;
  const std::string idle = dir / selfName;
  std::filesystem::copy_file("/bin/sleep", idle);
  std::filesystem::permissions(idle, std::filesystem::perms::owner_all);
  std::vector<std::unique_ptr<Child>> namesakes;
  for (int i = 0; i < 300; ++i) {
    namesakes.push_back(std::make_unique<Child>(std::vector<std::string>{idle, "120"}));
  }
  std::this_thread::sleep_for(1s);  // every namesake has exec'd

  setenv("DISPLAY", display.Name().c_str(), 1);
  const std::wstring self(selfName.begin(), selfName.end());
  auto windows = platform::CreateWindowList();
  CGameWindowDetection detection(platform::SystemProcessList(), *windows);
  std::vector<platform::ProcessEntry> found;
  detection.DetectGameWindow(L"other", self, found);  // warm-up
  const int rounds = 20;
  double total = 0;
  double longest = 0;
  for (int i = 0; i < rounds; ++i) {
    found.clear();
    const auto start = Clock::now();
    detection.DetectGameWindow(L"other", self, found);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    total += ms;
    longest = std::max(longest, ms);
  }
  std::printf("no window manager: 300 windows, %zu namesakes, found %zu\n", namesakes.size(),
              found.size());
  Row("detection tick, no window manager (300 windows, 300 namesakes)", "<= 5 ms, longest",
      Fixed(longest, 3) + " ms longest", "mean " + Fixed(total / rounds, 3) + " ms");

  // The program in the same crowd: from the game's window to the loading
  // window's end, which its once-a-second tick bounds.
  XDestroyWindow(client, game);
  XSync(client, False);
  // The guard is one per user: a copy started by another build's tests ends
  // this one at once, so it is started again until it shows its window.
  std::unique_ptr<Child> loading;
  bool up = false;
  for (const auto giveUp = Clock::now() + 60s; !up && Clock::now() < giveUp;) {
    loading = std::make_unique<Child>(
        std::vector<std::string>{program, "-env=TarnGameStarter,other," + selfName + ",300"},
        display.Env());
    testsupport::WaitUntil(
        [&] { return !loading->Running() || display.FindWindowOfProcess(loading->pid()) != None; },
        20s);
    up = loading->Running() && display.FindWindowOfProcess(loading->pid()) != None;
    if (!up) std::this_thread::sleep_for(1s);
  }
  if (!up) {
    Row("game window to loading window closed, crowded", "<= 1.5 s", "no loading window", "");
  } else {
    const std::string gameCopy = dir / "game/" + selfName;
    std::filesystem::create_directory(dir / "game");
    std::filesystem::copy_file(GAME_CLIENT_PATH, gameCopy);
    std::filesystem::permissions(gameCopy, std::filesystem::perms::owner_all);
    Child gameClient({gameCopy, "--window", "game"}, display.Env());
    testsupport::WaitUntil([&] { return gameClient.Output().find("ready") != std::string::npos; },
                           10s);
    const auto shown = Clock::now();
    const bool closed = loading->Wait(10s).has_value();
    const double seconds = std::chrono::duration<double>(Clock::now() - shown).count();
    Row("game window to loading window closed, crowded", "<= 1.5 s",
        closed ? Fixed(seconds, 2) + " s" : "still open after 10 s", "");
  }
  namesakes.clear();
  XCloseDisplay(client);
}

}  // namespace

int main() {
  testsupport::XvfbDisplay display(testsupport::XvfbDisplay::WindowManager::Openbox);
  if (!display.Ok()) {
    std::fprintf(stderr, "no Xvfb with openbox\n");
    return 1;
  }
  DetectionTick(display);
  CrowdedTickWithoutWindowManager(testsupport::ProgramPath());
  return 0;
}
