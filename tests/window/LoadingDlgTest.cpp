// The loading window's set-up, painting and closing over a fake window system:
// the embedded pictures, a fake clock and fake process and window lists.
#include "window/LoadingDlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/window/FakeLists.h"
#include "window/LoadingUi.h"

namespace {

// Time moves only when a test changes `m_now`, so time-outs of many seconds run without waiting.
class FakeClock final : public platform::IClock {
 public:
  std::uint32_t GetTickCount() override { return 0; }
  void Sleep(std::uint32_t) override {}
  std::int64_t Time64() override { return m_now; }
  std::int64_t m_now = 1'700'000'000;
};

// What the window's kept pictures were given and asked, from any thread.
struct FramesLog {
  std::mutex lock;
  platform::CRect rect;
  std::vector<std::vector<std::uint32_t>> pictures;
  std::vector<std::size_t> shows;
  std::vector<std::thread::id> showThreads;
  std::vector<bool> shown;
  std::size_t refuseAt = SIZE_MAX;  // the Add that fails
};

class FakeFrames final : public platform::IWindowFrames {
 public:
  explicit FakeFrames(FramesLog& log) : m_log(log) {}
  bool Add(const platform::PixelImage& image) override {
    std::lock_guard<std::mutex> lock(m_log.lock);
    if (m_log.pictures.size() == m_log.refuseAt) return false;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        std::uint32_t p = 0;
        std::memcpy(&p, image.data + static_cast<std::ptrdiff_t>(y) * image.stride + x * 4, 4);
        pixels.push_back(p & 0xFFFFFF);
      }
    }
    m_log.pictures.push_back(std::move(pixels));
    return true;
  }
  std::size_t FrameCount() const override {
    std::lock_guard<std::mutex> lock(m_log.lock);
    return m_log.pictures.size();
  }
  void Show(std::size_t index) override {
    std::lock_guard<std::mutex> lock(m_log.lock);
    m_log.shows.push_back(index);
    m_log.showThreads.push_back(std::this_thread::get_id());
  }
  void SetShown(bool shown) override {
    std::lock_guard<std::mutex> lock(m_log.lock);
    if (m_log.shown.empty() || m_log.shown.back() != shown) m_log.shown.push_back(shown);
  }

 private:
  FramesLog& m_log;
};

// What the window gave screen readers to read.
struct ReadersLog {
  std::wstring text;
  std::vector<std::string> progress;  // each change, as "x,y wxh p%"
};

// Records what the dialog asks of its window; RunModal paints once, then
// delivers what `m_script` sends until the dialog ends the loop. It keeps
// pictures only when given a log for them.
class FakeWindow final : public platform::IWindow {
 public:
  FakeWindow(platform::IWindowHandler& handler, std::vector<std::string>& calls)
      : m_handler(handler), m_calls(calls) {}
  void SetTitle(const std::wstring& title) override {
    m_calls.push_back("title " + std::string(title.begin(), title.end()));
  }
  void SetIcon(const std::vector<platform::PixelImage>& images) override {
    m_calls.push_back("icon " + std::to_string(images.size()));
  }
  void Move(int x, int y, int w, int h) override {
    m_width = w;
    m_height = h;
    m_calls.push_back("move " + std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(w) + "x" + std::to_string(h));
  }
  void CenterWindow() override { m_calls.push_back("center"); }
  void Show() override { m_calls.push_back("show"); }
  void SetToolWindow(bool tool) override { m_calls.push_back(tool ? "tool" : "not tool"); }
  void BringToFrontOnce() override { m_calls.push_back("front"); }
  bool IsMinimized() override { return m_minimized; }
  int Width() const override { return m_width; }
  int Height() const override { return m_height; }
  bool SetTimer(unsigned id, unsigned ms) override {
    m_calls.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
    m_timerRunning = true;
    return true;
  }
  void KillTimer(unsigned id) override {
    m_calls.push_back("kill " + std::to_string(id));
    m_timerRunning = false;
  }
  void Invalidate() override { ++m_invalidations; }
  void SetAccessibleText(const std::wstring& text) override { m_readers->text = text; }
  void SetAccessibleProgress(int x, int y, int w, int h, int percent) override {
    m_readers->progress.push_back(std::to_string(x) + "," + std::to_string(y) + " " +
                                  std::to_string(w) + "x" + std::to_string(h) + " " +
                                  std::to_string(percent) + "%");
  }
  std::unique_ptr<platform::IWindowFrames> CreateFrames(int x, int y, int w, int h) override {
    if (m_framesLog == nullptr) return nullptr;
    m_framesLog->rect = {x, y, x + w, y + h};
    return std::make_unique<FakeFrames>(*m_framesLog);
  }
  void Present(const platform::PixelImage& image, int x, int y, int w, int h) override {
    m_presented.assign(image.data,
                       image.data + static_cast<std::ptrdiff_t>(image.stride) * image.height);
    m_stride = image.stride;
    m_lastPresent = {x, y, x + w, y + h};
  }
  int RunModal() override {
    m_handler.OnPaint(true);
    for (int step = 0; !m_ended && step < 1000; ++step) {
      if (!m_script || !m_script(m_handler, step)) break;
      m_handler.OnPaint(false);
    }
    return m_ended ? m_result : -2;
  }
  void EndModal(int result) override {
    m_calls.push_back("end " + std::to_string(result));
    m_ended = true;
    m_result = result;
  }

  platform::IWindowHandler& m_handler;
  std::vector<std::string>& m_calls;
  std::function<bool(platform::IWindowHandler&, int)> m_script;
  FramesLog* m_framesLog = nullptr;
  std::atomic<int> m_invalidations{0};
  ReadersLog* m_readers = nullptr;
  std::vector<std::uint8_t> m_presented;
  int m_stride = 0;
  platform::CRect m_lastPresent;
  int m_width = 0;
  int m_height = 0;
  bool m_minimized = false;
  bool m_timerRunning = false;
  bool m_ended = false;
  int m_result = 0;
};

class FakeUi final : public platform::IUserInterface {
 public:
  std::unique_ptr<platform::IWindow> CreateTopLevelWindow(const platform::WindowOptions&,
                                                          platform::IWindowHandler& h) override {
    auto window = std::make_unique<FakeWindow>(h, m_calls);
    window->m_script = m_script;
    window->m_framesLog = m_framesLog;
    window->m_readers = &m_readers;
    m_window = window.get();
    return window;
  }
  platform::MonitorInfo PrimaryMonitor() override {
    platform::MonitorInfo info;
    info.monitor = m_workArea;
    info.workArea = m_workArea;
    info.dpi = m_dpi;
    return info;
  }
  int m_dpi = 96;
  // Empty: a desktop whose size is not known.
  platform::MonitorArea m_workArea;
  std::vector<std::string> m_calls;
  std::function<bool(platform::IWindowHandler&, int)> m_script;
  FramesLog* m_framesLog = nullptr;
  ReadersLog m_readers;
  FakeWindow* m_window = nullptr;
};

// The embedded pictures, optionally without the animation.
class Resources final : public ILoadingResources {
 public:
  bool LoadBitmap(int id, platform::CBitmap& bitmap) override {
    return m_real.LoadBitmap(id, bitmap);
  }
  std::span<const std::uint8_t> FindResource(const std::wstring& type, int id) override {
    // An empty span tells the dialog that the animation is not there.
    if (!m_withGif) return {};
    return m_real.FindResource(type, id);
  }
  std::vector<platform::IconImage> LoadIcon(int id) override { return m_real.LoadIcon(id); }
  CEmbeddedResources m_real;
  bool m_withGif = true;
};

// The dialog is built on references to the members above it. It is declared after them so that it
// is destroyed first.
struct Fixture {
  FakeUi ui;
  Resources resources;
  FakeClock clock;
  FakeProcessList processes;
  FakeWindowList windows;
  std::unique_ptr<CLoadingDlg> dialog;
  std::uint32_t snapshotPixel = 0;

  explicit Fixture(std::int32_t timeout, bool withGif = true) {
    resources.m_withGif = withGif;
    // Detection ignores the first process, so a game added by a test must come after this entry.
    processes.m_entries = {{0, L"[System Process]"}};
    dialog = std::make_unique<CLoadingDlg>(ui, resources, clock, processes, windows);
    dialog->SetLaunchFields(L"other", L"game.exe", timeout);
  }
  // A tick every second; also sends the keys and close requests the user could.
  void TickEverySecond() {
    ui.m_script = [this](platform::IWindowHandler& handler, int) {
      // Return and Escape are claimed, so they cannot close the dialog, while F4 with the flag set
      // is let through. The close request that follows must not end the dialog either; only the
      // tick may.
      EXPECT_TRUE(handler.PreTranslateKey(platform::kVkReturn, false));
      EXPECT_TRUE(handler.PreTranslateKey(platform::kVkEscape, false));
      EXPECT_FALSE(handler.PreTranslateKey(platform::kVkF4, true));
      handler.OnClose();
      // The clock moves before the timer message, so the first tick sees one second gone.
      clock.m_now += 1;
      handler.OnTimer(10);
      return true;
    };
  }
};

// Reads pixels out of a presented frame. It refers to the bytes without copying them, so the
// vector must outlive it and stay unchanged.
struct Frame {
  const std::vector<std::uint8_t>& bytes;
  int stride;
  std::uint32_t PixelAt(int x, int y) const {
    std::uint32_t p = 0;
    // Pixels are four bytes wide and are copied out rather than read through a cast pointer, which
    // avoids alignment trouble. The mask drops the top byte and leaves red, green and blue from
    // high to low.
    std::memcpy(&p, bytes.data() + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
    return p & 0xFFFFFF;
  }
};

// A COLORREF keeps red in its lowest byte, while a frame pixel keeps it above green and blue. The
// bar's 0x242221 therefore becomes 0x212224, the value the frame test looks for.
std::uint32_t Rgb(platform::COLORREF c) {
  return (static_cast<std::uint32_t>(platform::RedOf(c)) << 16) |
         (static_cast<std::uint32_t>(platform::GreenOf(c)) << 8) | platform::BlueOf(c);
}

TEST(LoadingDlg, SetUpInTheWrittenOrderThenClosesOnTimeOut) {
  // One second is already more than -1, so the first tick closes the dialog.
  Fixture f(-1);
  f.TickEverySecond();
  EXPECT_EQ(f.dialog->DoModal(), 1);
  const std::vector<std::string> expected = {"icon 2",
                                             "title Tarn Game Starter",
                                             "move 0,0 410x230",
                                             "center",
                                             "front",
                                             "tool",
                                             "timer 10 1000",
                                             "show",
                                             "kill 10",
                                             "end 1"};
  EXPECT_EQ(f.ui.m_calls, expected);
  EXPECT_FALSE(f.dialog->m_animation.IsWindowVisible());
  // Closing fills the bar to 100 but leaves the tick's own progress at the 10 it had reached.
  EXPECT_EQ(f.dialog->m_progressBar.m_position, 100);
  EXPECT_EQ(f.dialog->m_tick.m_progress, 10);
}

TEST(LoadingDlg, LayoutAndComposedFrame) {
  Fixture f(5);
  // Look at the frame after the first paint, then let the time-out close it.
  std::vector<std::uint8_t> firstFrame;
  int stride = 0;
  f.ui.m_script = [&](platform::IWindowHandler& handler, int step) {
    if (step == 0) {
      // The frame is copied at the first step, because each later paint overwrites `m_presented`.
      firstFrame = f.ui.m_window->m_presented;
      stride = f.ui.m_window->m_stride;
    }
    f.clock.m_now += 1;
    handler.OnTimer(10);
    return true;
  };
  EXPECT_EQ(f.dialog->DoModal(), 1);
  CLoadingDlg& d = *f.dialog;
  // The 48 pixel picture is centred across the 410 pixel window: (410 - 48) / 2 = 181.
  EXPECT_EQ(d.m_animation.GetWindowRect(), (platform::CRect{181, 75, 229, 123}));
  EXPECT_EQ(d.m_statusText.GetWindowRect(), (platform::CRect{80, 140, 380, 170}));
  // The bar reaches down to 237 in a window 230 high, so only its rows 227 to 229 are visible.
  EXPECT_EQ(d.m_progressBar.GetWindowRect(), (platform::CRect{0, 227, 410, 237}));
  EXPECT_EQ(d.m_statusText.GetWindowText(), CLoadingDlg::kStatusText);
  ASSERT_TRUE(d.m_statusText.GetFont().has_value());
  EXPECT_EQ(d.m_statusText.GetFont()->faceName, L"맑은 고딕");
  EXPECT_TRUE(d.m_statusText.GetFont()->bold);
  EXPECT_EQ(d.m_statusText.GetFont()->language, "ko");
  EXPECT_EQ(d.m_progressBar.m_startColor, 0x2DD4FEu);
  EXPECT_EQ(d.m_progressBar.m_endColor, 0x242221u);
  EXPECT_EQ(d.m_progressBar.m_backColor, 0x242221u);
  EXPECT_EQ(d.m_progressBar.m_textColor, 0xFFFFFFu);
  int lower = -1, upper = -1;
  d.m_progressBar.GetRange(lower, upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 100);
  // The start time is the clock's first value, so the dialog took it before the script moved the
  // clock.
  EXPECT_EQ(d.m_tick.m_startTime, 1'700'000'000);

  // Rows carry no padding: 410 pixels of four bytes, 230 times.
  ASSERT_EQ(firstFrame.size(), 410u * 4u * 230u);
  const Frame w{firstFrame, stride};
  platform::CBitmap background;
  ASSERT_TRUE(f.resources.LoadBitmap(platform::IDB_BACKGROUND, background));
  // Both points lie outside the three controls, so the background picture must show through
  // unchanged.
  EXPECT_EQ(w.PixelAt(5, 5), Rgb(background.GetPixel(5, 5)));
  EXPECT_EQ(w.PixelAt(300, 60), Rgb(background.GetPixel(300, 60)));
  int grey = 0;
  // Counts pixels that have the text colour where the background does not. This proves that text
  // was drawn without depending on the exact shape of the letters.
  for (int y = 140; y < 170; ++y)
    for (int x = 80; x < 380; ++x)
      if (w.PixelAt(x, y) == 0xF2F2F2 && Rgb(background.GetPixel(x, y)) != 0xF2F2F2) ++grey;
  EXPECT_GT(grey, 100);
  // The bar shows as three rows, at first all background colour (one tick: 10 %).
  for (int y = 227; y < 230; ++y) EXPECT_EQ(w.PixelAt(405, y), 0x212224u) << y;
  EXPECT_EQ(w.PixelAt(405, 226), Rgb(background.GetPixel(405, 226)));
}

// A screen reader reads the status line and the bar's visible rows with the
// value of each tick; the closing sequence's full bar too, and a capped bar
// that does not move tells it nothing new.
TEST(LoadingDlg, ScreenReadersReadTheStatusLineAndTheBarsValue) {
  struct Case {
    const char* name;
    std::int32_t timeout;
    int dpi;
  };
  const Case cases[] = {
      {"closed by the time-out on the third tick", 2, 96},
      {"the bar capped for the last ticks", 12, 96},
      {"a dense monitor", 2, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.timeout);
    f.ui.m_dpi = c.dpi;
    f.TickEverySecond();
    EXPECT_EQ(f.dialog->DoModal(), 1);
    EXPECT_EQ(f.ui.m_readers.text, CLoadingDlg::kStatusText);
    const std::string bar = c.dpi == 192 ? "0,454 820x6 " : "0,227 410x3 ";
    std::vector<std::string> expected = {bar + "0%"};
    for (int value = 10; value <= std::min(100, 10 * (c.timeout + 1)); value += 10)
      expected.push_back(bar + std::to_string(value) + "%");
    if (10 * (c.timeout + 1) < 100) expected.push_back(bar + "100%");
    EXPECT_EQ(f.ui.m_readers.progress, expected);
  }
}

// Moved to a monitor of another density, the window is laid out and drawn
// whole at that density, at the place the system suggests, kept on that
// monitor's work area and lowered to a scale that fits it.
TEST(LoadingDlg, AnotherDensityLaysTheWindowOutAnewWhereSuggested) {
  struct Case {
    const char* name;
    platform::MonitorInfo monitor;
    platform::MonitorArea suggested;
    platform::MonitorArea placed;
    platform::CRect animation, status, bar;
    int fontHeight;
  };
  const Case cases[] = {
      {"a monitor at 150 % on the right",
       {{1280, 0, 1280, 1024}, {1280, 0, 1280, 984}, 144},
       {1500, 300, 615, 345},
       {1500, 300, 615, 345},
       {272, 113, 344, 185},
       {120, 210, 570, 255},
       {0, 341, 615, 356},
       26},
      {"a place past the work area's corner",
       {{0, 0, 1280, 800}, {0, 0, 1280, 800}, 192},
       {900, 600, 820, 460},
       {460, 340, 820, 460},
       {362, 150, 458, 246},
       {160, 280, 760, 340},
       {0, 454, 820, 474},
       34},
      {"a work area too small for the scale",
       {{0, 0, 800, 600}, {0, 0, 800, 600}, 192},
       {100, 100, 820, 460},
       {1, 100, 799, 448},
       {353, 146, 446, 240},
       {156, 273, 740, 331},
       {0, 442, 799, 462},
       33},
      {"the same density elsewhere",
       {{0, 0, 1280, 800}, {0, 0, 1280, 800}, 96},
       {50, 60, 410, 230},
       {50, 60, 410, 230},
       {181, 75, 229, 123},
       {80, 140, 380, 170},
       {0, 227, 410, 237},
       17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(2);
    std::size_t presentedBytes = 0;
    platform::CRect lastPresent;
    f.ui.m_script = [&](platform::IWindowHandler& handler, int step) {
      if (step == 0) handler.OnDpiChanged(c.monitor, c.suggested);
      if (step == 1) {
        presentedBytes = f.ui.m_window->m_presented.size();
        lastPresent = f.ui.m_window->m_lastPresent;
      }
      f.clock.m_now += 1;
      handler.OnTimer(10);
      return true;
    };
    EXPECT_EQ(f.dialog->DoModal(), 1);
    const CLoadingDlg& d = *f.dialog;
    ASSERT_GE(f.ui.m_calls.size(), 9u);
    const platform::MonitorArea& w = c.placed;
    EXPECT_EQ(f.ui.m_calls[8], "move " + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
                                   std::to_string(w.width) + "x" + std::to_string(w.height));
    EXPECT_EQ(d.m_animation.GetWindowRect(), c.animation);
    EXPECT_EQ(d.m_statusText.GetWindowRect(), c.status);
    EXPECT_EQ(d.m_progressBar.GetWindowRect(), c.bar);
    ASSERT_TRUE(d.m_statusText.GetFont().has_value());
    EXPECT_EQ(d.m_statusText.GetFont()->height, c.fontHeight);
    // The next paint draws the whole window at its new size.
    EXPECT_EQ(d.Frame().Width(), w.width);
    EXPECT_EQ(d.Frame().Height(), w.height);
    EXPECT_EQ(lastPresent, (platform::CRect{0, 0, w.width, w.height}));
    EXPECT_EQ(presentedBytes, static_cast<std::size_t>(d.Frame().Stride()) * w.height);
    // A reader finds the bar's visible rows at their new place.
    const std::string barRows = "0," + std::to_string(c.bar.top) + " " + std::to_string(w.width) +
                                "x" + std::to_string(w.height - c.bar.top) + " ";
    ASSERT_GE(f.ui.m_readers.progress.size(), 2u);
    EXPECT_EQ(f.ui.m_readers.progress[1], barRows + "0%");
  }
}

TEST(LoadingDlg, WithoutTheAnimationItStillShowsTicksAndCloses) {
  // A time-out of 2 is first exceeded on the third tick, hence the progress of 30.
  Fixture f(2, false);
  f.TickEverySecond();
  EXPECT_EQ(f.dialog->DoModal(), 1);
  EXPECT_FALSE(f.dialog->m_animation.IsLoaded());
  EXPECT_EQ(f.dialog->m_tick.m_progress, 30);
}

TEST(LoadingDlg, GameWindowClosesItAndOtherTimersDoNothing) {
  // With 300 seconds to go, only the game's window can close the dialog on its first tick.
  Fixture f(300);
  f.processes.m_entries.push_back({77, L"GAME.exe"});
  f.windows.m_windows = {{5, 77, false, L""}};
  f.ui.m_script = [&](platform::IWindowHandler& handler, int) {
    // The second passes before either timer message, so it is the timer's id that makes 11 do
    // nothing.
    f.clock.m_now += 1;
    handler.OnTimer(11);  // another timer: nothing
    EXPECT_EQ(f.dialog->m_tick.m_progress, 0);
    handler.OnTimer(10);
    return true;
  };
  EXPECT_EQ(f.dialog->DoModal(), 1);
  EXPECT_EQ(f.dialog->m_tick.m_progress, 10);
}

// On a dense monitor the layout is drawn at dpi / 96 of its size, each edge
// rounded; at 96 or less, today's pixels.
TEST(LoadingDlg, LayoutFollowsTheMonitorsPixelDensity) {
  struct Case {
    int dpi;
    const char* move;
    platform::CRect animation, status, bar;
    int statusCellHeight;  // a positive LOGFONT height
  };
  // At 120 dpi the factor is 1.25: the window's 410 becomes 512.5 and rounds up to 513, and the
  // animation's left edge goes from 181 to 226.25, so 226. Edges are rounded, not sizes: the bar
  // runs from 284 to 296, 12 rows, though 10 x 1.25 is 12.5. At 72 dpi the layout stays at its 96
  // dpi size.
  const Case cases[] = {
      {72, "move 0,0 410x230", {181, 75, 229, 123}, {80, 140, 380, 170}, {0, 227, 410, 237}, 17},
      {96, "move 0,0 410x230", {181, 75, 229, 123}, {80, 140, 380, 170}, {0, 227, 410, 237}, 17},
      {120, "move 0,0 513x288", {226, 94, 286, 154}, {100, 175, 475, 213}, {0, 284, 513, 296}, 21},
      {144, "move 0,0 615x345", {272, 113, 344, 185}, {120, 210, 570, 255}, {0, 341, 615, 356}, 26},
      {192, "move 0,0 820x460", {362, 150, 458, 246}, {160, 280, 760, 340}, {0, 454, 820, 474}, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    Fixture f(1);
    f.ui.m_dpi = c.dpi;
    f.TickEverySecond();
    EXPECT_EQ(f.dialog->DoModal(), 1);
    // The move is the third call, after the icon and the title.
    EXPECT_EQ(f.ui.m_calls[2], c.move);
    CLoadingDlg& d = *f.dialog;
    EXPECT_EQ(d.m_animation.GetWindowRect(), c.animation);
    EXPECT_EQ(d.m_statusText.GetWindowRect(), c.status);
    EXPECT_EQ(d.m_progressBar.GetWindowRect(), c.bar);
    ASSERT_TRUE(d.m_statusText.GetFont().has_value());
    EXPECT_EQ(d.m_statusText.GetFont()->height, c.statusCellHeight);
    // The bar spans the full width, so its right edge must equal the width of the composed frame.
    EXPECT_EQ(d.Frame().Width(), c.bar.right);
  }
}

// A dense monitor's scale is lowered until the whole window fits the work area
// it is centred on (the largest scale that fits, each edge rounded as drawn),
// but never below today's size.
TEST(LoadingDlg, ScaleIsTheLargestAtWhichTheWindowFitsItsWorkArea) {
  struct Case {
    const char* name;
    int dpi;
    platform::MonitorArea workArea;
    const char* move;
  };
  const Case cases[] = {
      {"DoubledOnAScreenThatHoldsIt", 192, {0, 0, 1280, 800}, "move 0,0 820x460"},
      {"DoubledOnAScreenTooNarrow", 192, {0, 0, 800, 600}, "move 0,0 799x448"},
      {"DoubledOnAWorkAreaAwayFromTheOrigin", 192, {1300, 40, 800, 560}, "move 0,0 799x448"},
      {"FivefoldOnAWideScreen", 480, {0, 0, 1280, 800}, "move 0,0 1277x716"},
      {"FivefoldOnAFlatWorkArea", 480, {0, 0, 2000, 500}, "move 0,0 888x498"},
      {"ExactlyTheWorkArea", 144, {0, 0, 615, 345}, "move 0,0 615x345"},
      {"OnePixelNarrowerThanTheScale", 144, {0, 0, 614, 345}, "move 0,0 611x343"},
      {"OnePixelLowerThanTheScale", 144, {0, 0, 615, 344}, "move 0,0 611x343"},
      {"ScreenSmallerThanTodaysSize", 192, {0, 0, 320, 200}, "move 0,0 410x230"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(1);
    f.ui.m_dpi = c.dpi;
    f.ui.m_workArea = c.workArea;
    f.TickEverySecond();
    EXPECT_EQ(f.dialog->DoModal(), 1);
    EXPECT_EQ(f.ui.m_calls[2], c.move);
    // The layout and the frame are drawn at the scale the window got.
    const int width = f.dialog->Frame().Width();
    EXPECT_EQ(f.dialog->m_progressBar.GetWindowRect().right, width);
    EXPECT_EQ(f.ui.m_calls[2], "move 0,0 " + std::to_string(width) + "x" +
                                   std::to_string(f.dialog->Frame().Height()));
  }
}

// The animation's 48 x 48 frames fill its doubled rectangle: over a pass the
// ring drawn in them spans more than 48 pixels, and reaches beyond the
// rectangle's top-left quarter.
TEST(LoadingDlg, AnimationIsStretchedOverItsScaledRectangle) {
  Fixture f(300);
  f.ui.m_dpi = 192;
  int left = 820, right = 0, top = 460, bottom = 0;
  const auto spans = [&] {
    return right - left > 56 && bottom - top > 56 && right > 362 + 48 && bottom > 150 + 48;
  };
  // A loaded machine may draw few frames in a while: the frames are looked at
  // until the ring has spanned its rectangle, or for a minute.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  f.ui.m_script = [&](platform::IWindowHandler&, int) {
    const Frame w{f.ui.m_window->m_presented, f.ui.m_window->m_stride};
    for (int y = 150; y < 246; ++y) {
      for (int x = 362; x < 458; ++x) {
        // The ring's light pixels, against the dark surface around it.
        if (((w.PixelAt(x, y) >> 16) & 0xFF) < 128) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    // The playback thread draws a frame every 50 ms; a pass is 900 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return !spans() && std::chrono::steady_clock::now() < until;
  };
  f.dialog->DoModal();
  EXPECT_GT(right - left, 56) << left << ".." << right;
  EXPECT_GT(bottom - top, 56) << top << ".." << bottom;
  EXPECT_GT(right, 362 + 48);
  EXPECT_GT(bottom, 150 + 48);
}

// The animation's loop is composed once into pictures the window keeps, one
// a step of a pass, each the animation's rectangle; its thread shows them in
// order and asks for no repaint, and the pictures stop showing when the
// animation is hidden at the close. A window that refuses a picture leaves the
// animation drawn and presented on repaints, as without kept pictures.
TEST(LoadingDlg, TheAnimationPlaysFromPicturesTheWindowKeepsOrElseByRepaints) {
  for (const std::size_t refuseAt : {SIZE_MAX, std::size_t{3}}) {
    const bool kept = refuseAt == SIZE_MAX;
    SCOPED_TRACE(kept ? "kept" : "refused");
    Fixture f(1);
    FramesLog log;
    log.refuseAt = refuseAt;
    f.ui.m_framesLog = &log;
    int threadRepaints = -1;
    f.ui.m_script = [&](platform::IWindowHandler& handler, int step) {
      if (step == 0) {
        // About a second of playing: the thread's own work only.
        const int before = f.ui.m_window->m_invalidations.load();
        const auto played = [&] {
          std::lock_guard<std::mutex> lock(log.lock);
          return kept ? log.shows.size() >= 20
                      : f.ui.m_window->m_invalidations.load() - before >= 20;
        };
        // 20 frames take a second; a loaded machine may take many.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!played() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(played());
        threadRepaints = f.ui.m_window->m_invalidations.load() - before;
      }
      f.clock.m_now += 1;
      handler.OnTimer(10);
      return true;
    };
    EXPECT_EQ(f.dialog->DoModal(), 1);
    std::lock_guard<std::mutex> lock(log.lock);
    EXPECT_EQ(log.rect, (platform::CRect{181, 75, 229, 123}));
    if (kept) {
      EXPECT_EQ(log.pictures.size(), 18u);
      for (const auto& picture : log.pictures) EXPECT_EQ(picture.size(), 48u * 48u);
      EXPECT_NE(log.pictures[0], log.pictures[1]);
      ASSERT_GE(log.shows.size(), 20u);
      for (std::size_t i = 0; i < log.shows.size(); ++i) {
        EXPECT_EQ(log.shows[i], i % 18) << i;
        EXPECT_NE(log.showThreads[i], std::this_thread::get_id());
      }
      EXPECT_EQ(threadRepaints, 0);
      ASSERT_FALSE(log.shown.empty());
      EXPECT_FALSE(log.shown.back()) << "hidden at the close";
    } else {
      EXPECT_EQ(log.pictures.size(), 3u);
      EXPECT_TRUE(log.shows.empty());
      EXPECT_GE(threadRepaints, 20);
    }
  }
}

}  // namespace
