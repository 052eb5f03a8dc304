#pragma once
// Windows, timers and the event loop of the user interface.
//
// IUserInterface is the display connection. It creates the program's windows
// and runs the one event loop of the UI thread: window-system events, timers
// and wake-ups from other threads. Window handlers are called on that thread
// only, from inside RunModal and, for the first frame, from inside Show.
//
// Sizes and positions are device pixels. Timers follow the Windows model: a
// timer has an id per window, re-arming an id replaces its period, a timer
// fires again one period after its handler was called (late ticks are not
// made up), and KillTimer stops it.
//
// Threading: everything here belongs to the UI thread, except
// IWindow::Invalidate, which any thread may call (it only posts a wake-up),
// and IWindowFrames::Show (see there).
//
// A backend provides OpenUserInterface() and the window behind IWindow, with
// the timers and the one event loop described here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A 32-bit pixel image, one word per pixel 0xAARRGGBB in native byte order
// (the layout of a 32-bit device-independent image); `stride` is in bytes.
struct PixelImage {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Virtual-key codes as the dialog sees them.
inline constexpr unsigned kVkReturn = 0x0D;
inline constexpr unsigned kVkEscape = 0x1B;
inline constexpr unsigned kVkF4 = 0x73;

// A rectangle of the desktop in device pixels.
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const MonitorArea&, const MonitorArea&) = default;
};

// A monitor: the one a new window shows on (the primary one), or the one a
// window was moved to.
struct MonitorInfo {
  MonitorArea monitor;
  // The part of it that panels and docks leave to windows (the monitor when
  // the desktop publishes none).
  MonitorArea workArea;
  // Pixels per logical inch: 96 at the desktop's 100 %, 144 at 150 %, 192 at
  // 200 %. Never below 96.
  int dpi = 96;
};

// Pictures of one rectangle of a window that the window system keeps, each
// uploaded once, so that an animation's own thread shows a frame with one copy
// and the UI thread is not woken for it.
//
// Contract:
// - The rectangle is fixed in window coordinates; every picture has its size.
// - While shown (the start), the rectangle shows the picture last given to
//   Show: the window draws it over whatever Present or the window system puts
//   there (exposures included). Before the first Show, and while not shown,
//   the rectangle is the window's own: Present draws it as ever.
// - A window holds at most one at a time; it must be destroyed before its
//   window.
// - Threads: Add and SetShown on the UI thread (Add before the first Show);
//   Show from one other thread at a time (or the UI thread). Show never waits
//   for the window system: it sends one copy and returns.
// - Failure: Add returns false when the picture cannot be kept (memory bound,
//   the window system refused); the set is then unusable and the caller goes
//   on presenting as before.
class IWindowFrames {
 public:
  virtual ~IWindowFrames() = default;  // releases the pictures
  // Keeps `image` (the rectangle's size) as picture number FrameCount().
  virtual bool Add(const PixelImage& image) = 0;
  virtual std::size_t FrameCount() const = 0;
  // Shows picture `index` in the rectangle now; out of range: nothing.
  virtual void Show(std::size_t index) = 0;
  // Not shown: Show only remembers its picture, and the window's own drawing
  // shows in the rectangle (a hidden animation, a minimised window).
  virtual void SetShown(bool shown) = 0;
};

class IWindowHandler {
 public:
  virtual ~IWindowHandler() = default;
  // The window needs painting: all of it when `exposed` (the window system lost
  // its contents), else what the handler itself invalidated. Draw and Present.
  virtual void OnPaint(bool exposed) = 0;
  virtual void OnTimer(unsigned timerId) = 0;
  // A close request (the window manager's close, Alt+F4 through it, or another
  // program asking); the window stays unless the handler ends the loop.
  virtual void OnClose() = 0;
  // A key press before any default handling; true when consumed.
  virtual bool PreTranslateKey(unsigned virtualKey, bool alt) = 0;
  // The pixel density under the window changed while it shows (it was moved
  // to a monitor of another scale, or the user changed the scale): `monitor`
  // is the monitor it is on now, with its new density, and `suggested` the
  // place the system suggests, the window's size scaled to that density. The
  // handler lays itself out anew and moves the window; left alone, the window
  // keeps its place and size. Only where the system tells of it (Windows).
  virtual void OnDpiChanged(const MonitorInfo& monitor, const MonitorArea& suggested) {
    static_cast<void>(monitor);
    static_cast<void>(suggested);
  }
};

struct WindowOptions {
  std::wstring title;
  int width = 0;
  int height = 0;
  // No frame, caption or border from the window manager.
  bool undecorated = true;
  // Neither in task bars nor in pagers (a tool window); see SetToolWindow.
  bool skipTaskbar = false;
  // A splash screen as desktops know it: typed so, and it takes no keyboard
  // focus from the window the user is typing in when it shows.
  bool splash = false;
  // Window class name and instance, as other programs see them.
  std::string className = "DOZizizoz";
};

class IWindow {
 public:
  virtual ~IWindow() = default;  // destroys the window
  virtual void SetTitle(const std::wstring& title) = 0;
  // The window's icon from one or more images whose words are straight (not
  // premultiplied) 0xAARRGGBB.
  virtual void SetIcon(const std::vector<PixelImage>& images) = 0;
  virtual void Move(int x, int y, int width, int height) = 0;
  // Centres the window on the work area of the primary monitor; a window larger
  // than the area keeps its top-left corner on it.
  virtual void CenterWindow() = 0;
  // Shows the window. The handler's OnPaint(true) is called from inside Show
  // for the first frame, so that the window shows its own pixels from the
  // moment it appears, never what lay under it.
  virtual void Show() = 0;
  // A tool window stays out of task bars, pagers and task switchers.
  virtual void SetToolWindow(bool tool) = 0;
  // Raises the window above the others once, without keeping it on top.
  virtual void BringToFrontOnce() = 0;
  virtual bool IsMinimized() = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;

  // Timers; false when `periodMs` is 0.
  virtual bool SetTimer(unsigned timerId, unsigned periodMs) = 0;
  virtual void KillTimer(unsigned timerId) = 0;

  // Asks for an OnPaint on the UI thread soon. Any thread; never blocks.
  virtual void Invalidate() = 0;
  // Copies the rectangle (x, y, width, height) of `image` to the same place in
  // the window, in one step; `image` covers the window from (0, 0). UI thread.
  virtual void Present(const PixelImage& image, int x, int y, int width, int height) = 0;
  // Pictures for the rectangle (x, y, width, height), see IWindowFrames; null
  // when the backend keeps none or the window system cannot give them (the
  // caller then presents every frame). UI thread.
  virtual std::unique_ptr<IWindowFrames> CreateFrames(int x, int y, int width, int height) {
    static_cast<void>(x);
    static_cast<void>(y);
    static_cast<void>(width);
    static_cast<void>(height);
    return nullptr;
  }

  // What a screen reader reads in the window: its text (the status line), and
  // a progress bar at (x, y, width, height) of the window with its value in
  // percent (0 to 100). Each call replaces what the last one said and tells a
  // listening reader of the change. A backend without an accessibility
  // interface keeps nothing. UI thread.
  virtual void SetAccessibleText(const std::wstring& text) { static_cast<void>(text); }
  virtual void SetAccessibleProgress(int x, int y, int width, int height, int percent) {
    static_cast<void>(x);
    static_cast<void>(y);
    static_cast<void>(width);
    static_cast<void>(height);
    static_cast<void>(percent);
  }

  // Runs the event loop until EndModal; returns the value given to it. When
  // another program destroys the window the loop ends too, with -1: the window
  // is gone and nothing drawn on it shows any more.
  virtual int RunModal() = 0;
  virtual void EndModal(int result) = 0;
};

class IUserInterface {
 public:
  virtual ~IUserInterface() = default;
  // Null when the window cannot be created.
  virtual std::unique_ptr<IWindow> CreateTopLevelWindow(const WindowOptions& options,
                                                        IWindowHandler& handler) = 0;
  // The primary monitor, its work area and its pixel density, as they are now.
  virtual MonitorInfo PrimaryMonitor() = 0;
};

// Connects to the window system (on X11 the display named by DISPLAY); null
// when there is none.
std::unique_ptr<IUserInterface> OpenUserInterface();

}  // namespace platform
