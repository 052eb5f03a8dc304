// The X11 window's event loop on a private Xvfb: timers by id, wake-ups from
// another thread, close requests and keys reaching the handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/Window.h"
#include "tests/support/x11_Display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each callback stores its event before it runs the test's hook, so a hook reading the counters
// already sees the event it was called for. Hooks run inside the loop, which is where the tests
// call EndModal.
class Recorder final : public platform::IWindowHandler {
 public:
  void OnPaint(bool exposed) override {
    if (exposed) {
      ++m_exposures;
    } else {
      ++m_wakeUps;
    }
    if (m_onPaint) m_onPaint(exposed);
  }
  void OnTimer(unsigned id) override {
    m_timers.push_back(id);
    if (m_onTimer) m_onTimer(id);
  }
  void OnClose() override { ++m_closes; }
  // Returning true claims the key, so Return and Escape are recorded here and get no further
  // treatment by the window.
  bool PreTranslateKey(unsigned key, bool) override {
    m_keys.push_back(key);
    return true;
  }
  platform::IWindow* m_window = nullptr;
  std::function<void(bool)> m_onPaint;
  std::function<void(unsigned)> m_onTimer;
  std::vector<unsigned> m_timers;
  std::vector<unsigned> m_keys;
  int m_exposures = 0;
  int m_wakeUps = 0;
  int m_closes = 0;
};

// Members are destroyed in reverse order: the window goes before the handler it reports to, and
// the display goes last. Keep the display first when adding members.
struct Fixture {
  testsupport::XvfbDisplay display;
  std::unique_ptr<platform::IUserInterface> ui;
  Recorder handler;
  std::unique_ptr<platform::IWindow> window;
  Fixture() {
    // DISPLAY has to be set before the user interface is opened. The last argument replaces a
    // value already in the environment, so the test does not use the desktop's own display.
    setenv("DISPLAY", display.Name().c_str(), 1);
    ui = platform::OpenUserInterface();
    // Without a user interface the window stays null, and the tests stop at their ASSERT_TRUE on
    // it.
    if (!ui) return;
    platform::WindowOptions options;
    options.title = L"loop";
    options.width = 64;
    options.height = 32;
    window = ui->CreateTopLevelWindow(options, handler);
    handler.m_window = window.get();
  }
};

TEST(EventLoop, TimersByIdAndKillTimerFromTheHandler) {
  Fixture f;
  ASSERT_TRUE(f.display.Ok());
  ASSERT_TRUE(f.window);
  // A period of zero is refused.
  EXPECT_FALSE(f.window->SetTimer(3, 0));
  f.window->SetTimer(1, 30);
  f.window->SetTimer(2, 100);
  f.window->SetTimer(1, 20);  // re-arming an id replaces its period
  int ones = 0;
  f.handler.m_onTimer = [&](unsigned id) {
    // The third firing kills timer 1 from inside its own callback. The loop runs on until timer 2,
    // so a timer that survived the kill would push the count past three.
    if (id == 1 && ++ones == 3) f.window->KillTimer(1);
    if (id == 2) f.window->EndModal(7);
  };
  f.window->Show();
  const auto start = Clock::now();
  EXPECT_EQ(f.window->RunModal(), 7);
  // The clock starts after timer 2 was armed, so the bound sits 10 ms below its 100 ms period.
  EXPECT_GE(Clock::now() - start, 90ms);
  EXPECT_EQ(std::count(f.handler.m_timers.begin(), f.handler.m_timers.end(), 1u), 3);
  EXPECT_EQ(f.handler.m_timers.back(), 2u);
  EXPECT_GE(f.handler.m_exposures, 1);
}

TEST(EventLoop, WakeUpsFromAnotherThreadPaintOnTheLoopThread) {
  Fixture f;
  ASSERT_TRUE(f.display.Ok());
  ASSERT_TRUE(f.window);
  const auto loopThread = std::this_thread::get_id();
  std::atomic<bool> stop{false};
  bool paintedOnLoopThread = true;
  f.handler.m_onPaint = [&](bool exposed) {
    paintedOnLoopThread = paintedOnLoopThread && std::this_thread::get_id() == loopThread;
    // Exposures do not count here; only the fifth wake-up ends the loop with 1, while the guard
    // timer ends it with -1.
    if (!exposed && f.handler.m_wakeUps >= 5) f.window->EndModal(1);
  };
  std::thread worker([&] {
    while (!stop.load()) {
      f.window->Invalidate();
      std::this_thread::sleep_for(5ms);
    }
  });
  f.window->Show();
  f.window->SetTimer(9, 5000);  // a guard: the test fails rather than hangs
  f.handler.m_onTimer = [&](unsigned) { f.window->EndModal(-1); };
  EXPECT_EQ(f.window->RunModal(), 1);
  // The flag must be set before the join, or the worker would never leave its loop. The join also
  // keeps the worker from outliving the window it invalidates.
  stop.store(true);
  worker.join();
  EXPECT_TRUE(paintedOnLoopThread);
}

// A repaint the loop's own thread asks for (a timer's handler) comes before
// the loop next waits.
TEST(EventLoop, ARepaintAskedOnTheLoopThreadComesBeforeTheNextWait) {
  Fixture f;
  ASSERT_TRUE(f.display.Ok());
  ASSERT_TRUE(f.window);
  bool asked = false;
  f.handler.m_onTimer = [&](unsigned id) {
    if (id == 9) {
      f.window->EndModal(-1);  // a guard: the test fails rather than hangs
      return;
    }
    f.window->KillTimer(1);
    asked = true;
    f.window->Invalidate();
  };
  f.handler.m_onPaint = [&](bool exposed) {
    if (!exposed && asked) f.window->EndModal(3);
  };
  f.window->Show();
  f.window->SetTimer(1, 20);
  f.window->SetTimer(9, 5000);
  EXPECT_EQ(f.window->RunModal(), 3);
}

TEST(EventLoop, CloseRequestsAndKeysGoToTheHandler) {
  Fixture f;
  ASSERT_TRUE(f.display.Ok());
  ASSERT_TRUE(f.window);
  f.window->Show();
  Window xid = None;
  f.handler.m_onPaint = [&](bool exposed) {
    // Only the first exposure sends anything. Once the window's id is known, later paints return
    // at once, so one close request is sent.
    if (!exposed || xid != None) return;
    xid = f.display.FindWindowOfProcess(getpid());
    f.display.SendDeleteWindow(xid);
    const std::string id = std::to_string(xid);
    // XSendEvent key presses straight to the window.
    testsupport::Child keys({"xdotool", "key", "--window", id, "Return", "Escape"},
                            f.display.Env());
    keys.Wait(5s);
  };
  f.window->SetTimer(1, 1500);
  // The handler only counts close requests, so the loop outlasts them and this timer ends it.
  f.handler.m_onTimer = [&](unsigned) { f.window->EndModal(0); };
  EXPECT_EQ(f.window->RunModal(), 0);
  ASSERT_NE(xid, None);
  EXPECT_EQ(f.handler.m_closes, 1);
  EXPECT_EQ(f.handler.m_keys, (std::vector<unsigned>{platform::kVkReturn, platform::kVkEscape}));
}

// Nothing of what lay under the window shows when it maps: the screen under it
// is one colour, the window paints another, and the pixels are read at the
// first paint after the window became viewable, before that paint presents.
TEST(EventLoop, TheWindowShowsItsOwnFrameTheMomentItMaps) {
  Fixture f;
  ASSERT_TRUE(f.display.Ok());
  ASSERT_TRUE(f.window);
  Display* const test = f.display.Connection();
  const Window root = DefaultRootWindow(test);
  constexpr unsigned long kUnder = 0xFF00FF;
  XSetWindowBackground(test, root, kUnder);
  XClearWindow(test, root);
  XSync(test, False);
  ASSERT_EQ(f.display.Grab(0, 0, 64, 32).At(10, 10), kUnder);

  constexpr std::uint32_t kOwn = 0x3366CC;
  const std::vector<std::uint32_t> frame(64 * 32, 0xFF000000 | kOwn);
  const platform::PixelImage image{reinterpret_cast<const std::uint8_t*>(frame.data()), 64, 32,
                                   64 * 4};
  testsupport::XvfbDisplay::Image atMap;
  f.handler.m_onPaint = [&](bool) {
    const Window xid = f.display.FindWindowOfProcess(getpid());
    if (xid != None && atMap.pixels.empty()) {
      int x = 0, y = 0, width = 0, height = 0;
      ASSERT_TRUE(f.display.Geometry(xid, x, y, width, height));
      atMap = f.display.Grab(x, y, width, height);
      f.window->EndModal(0);
    }
    f.window->Present(image, 0, 0, 64, 32);
  };
  f.window->SetTimer(1, 5000);  // a guard: the test fails rather than hangs
  f.handler.m_onTimer = [&](unsigned) { f.window->EndModal(-1); };
  f.window->Show();
  EXPECT_EQ(f.window->RunModal(), 0);
  ASSERT_EQ(atMap.pixels.size(), 64u * 32u);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(atMap.At(x, y), kOwn) << x << "," << y;
  }
}

}  // namespace

namespace {

// A window-sized image of one colour, with a `picture`-coloured square at
// (8, 8) when `picture` is not 0.
std::vector<std::uint32_t> Composed(std::uint32_t colour, std::uint32_t picture) {
  std::vector<std::uint32_t> pixels(64 * 32, 0xFF000000 | colour);
  if (picture != 0) {
    for (int y = 8; y < 24; ++y)
      for (int x = 8; x < 24; ++x)
        pixels[static_cast<std::size_t>(y) * 64 + x] = 0xFF000000 | picture;
  }
  return pixels;
}

platform::PixelImage ImageOf(const std::vector<std::uint32_t>& pixels, int width, int height) {
  return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height, width * 4};
}

}  // namespace

// The pictures a window keeps draw what presenting the same composed frame
// draws: shown from another thread with one copy, over the window's own
// drawing on an exposure, and not at all while not shown.
TEST(EventLoop, KeptPicturesShowTheSamePixelsAsPresentedFrames) {
  Fixture f;
  ASSERT_TRUE(f.display.Ok());
  ASSERT_TRUE(f.window);
  constexpr std::uint32_t kBase = 0x204060;
  constexpr std::uint32_t kPictures[] = {0xC03010, 0x10C030, 0x3010C0};
  std::unique_ptr<platform::IWindowFrames> frames = f.window->CreateFrames(8, 8, 16, 16);
  ASSERT_TRUE(frames);
  for (const std::uint32_t colour : kPictures) {
    const std::vector<std::uint32_t> square(16 * 16, 0xFF000000 | colour);
    ASSERT_TRUE(frames->Add(ImageOf(square, 16, 16)));
  }
  EXPECT_EQ(frames->FrameCount(), 3u);
  const std::vector<std::uint32_t> base = Composed(kBase, 0);
  Window xid = None;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  // Waits until the window shows `expected` (another connection's copy may
  // reach the server a moment later than this one's read).
  auto shows = [&](const std::vector<std::uint32_t>& expected) {
    return testsupport::WaitUntil(
        [&] {
          const testsupport::XvfbDisplay::Image shot = f.display.Grab(wx, wy, 64, 32);
          if (shot.pixels.size() != expected.size()) return false;
          for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
              if (shot.At(x, y) != (expected[static_cast<std::size_t>(y) * 64 + x] & 0xFFFFFF))
                return false;
          return true;
        },
        5s);
  };
  bool checked = false;
  f.handler.m_onPaint = [&](bool) {
    f.window->Present(ImageOf(base, 64, 32), 0, 0, 64, 32);
    if (checked) return;
    xid = f.display.FindWindowOfProcess(getpid());
    if (xid == None || !f.display.Geometry(xid, wx, wy, ww, wh)) return;
    checked = true;
    // The old way: every frame composed and presented.
    std::vector<std::vector<std::uint32_t>> presented;
    for (const std::uint32_t colour : kPictures) presented.push_back(Composed(kBase, colour));
    EXPECT_TRUE(shows(base));
    for (std::size_t i : {1u, 0u, 2u}) {
      std::thread player([&] { frames->Show(i); });
      player.join();
      EXPECT_TRUE(shows(presented[i])) << "picture " << i;
    }
    // The window's own drawing of the rectangle (an exposure) keeps the picture.
    f.window->Present(ImageOf(base, 64, 32), 0, 0, 64, 32);
    EXPECT_TRUE(shows(presented[2]));
    // Not shown: the window's own drawing shows, and Show only remembers.
    frames->SetShown(false);
    frames->Show(1);
    f.window->Present(ImageOf(base, 64, 32), 0, 0, 64, 32);
    EXPECT_TRUE(shows(base));
    frames->SetShown(true);
    f.window->Present(ImageOf(base, 64, 32), 0, 0, 64, 32);
    EXPECT_TRUE(shows(presented[1]));
    f.window->EndModal(0);
  };
  f.window->SetTimer(1, 20000);  // a guard: the test fails rather than hangs
  f.handler.m_onTimer = [&](unsigned) { f.window->EndModal(-1); };
  f.window->Show();
  EXPECT_EQ(f.window->RunModal(), 0);
  EXPECT_TRUE(checked);
  frames.reset();
}

// Where pictures cannot be kept the caller is told, and presents as before: a
// rectangle outside the window, a second set, a picture of the wrong size, and
// more pictures than the window system's bound.
TEST(EventLoop, PicturesThatCannotBeKeptAreRefused) {
  Fixture f;
  ASSERT_TRUE(f.display.Ok());
  ASSERT_TRUE(f.window);
  EXPECT_FALSE(f.window->CreateFrames(60, 0, 16, 16)) << "past the right edge";
  EXPECT_FALSE(f.window->CreateFrames(0, 0, 0, 16)) << "empty";
  std::unique_ptr<platform::IWindowFrames> frames = f.window->CreateFrames(0, 0, 16, 16);
  ASSERT_TRUE(frames);
  EXPECT_FALSE(f.window->CreateFrames(16, 0, 16, 16)) << "one set a window";
  const std::vector<std::uint32_t> small(8 * 8, 0xFF112233);
  EXPECT_FALSE(frames->Add(ImageOf(small, 8, 8)));
  frames.reset();

  // 1500 x 1500 at four bytes a pixel is past the bound of 8 MB.
  platform::WindowOptions options;
  options.title = L"big";
  options.width = 1500;
  options.height = 1500;
  Recorder handler;
  f.window.reset();
  std::unique_ptr<platform::IWindow> big = f.ui->CreateTopLevelWindow(options, handler);
  ASSERT_TRUE(big);
  std::unique_ptr<platform::IWindowFrames> huge = big->CreateFrames(0, 0, 1500, 1500);
  ASSERT_TRUE(huge);
  const std::vector<std::uint32_t> picture(1500 * 1500, 0xFF445566);
  EXPECT_FALSE(huge->Add(ImageOf(picture, 1500, 1500)));
  EXPECT_EQ(huge->FrameCount(), 0u);
}
