#pragma once
// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd, so parallel tests never collide), optionally with openbox as
// the window manager, and a connection of the test's own to read windows,
// properties and screen pixels back.
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace testsupport {

class XvfbDisplay {
 public:
  enum class WindowManager { NoWm, Openbox };

  // The screen: its size, its depth in bits (8 gives a colormapped screen),
  // how many monitors it shows side by side (more than one: a nested Xephyr
  // with Xinerama heads of width x height each) and the desktop's Xft.dpi in
  // the root window's resources (0: none).
  struct Screen {
    int width = 1280;
    int height = 800;
    int depth = 24;
    int heads = 1;
    int dpi = 0;
  };

  explicit XvfbDisplay(WindowManager wm = WindowManager::NoWm, int width = 1280, int height = 800);
  XvfbDisplay(WindowManager wm, const Screen& screen);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // False when Xvfb (or the requested window manager) did not come up.
  bool Ok() const { return m_display != nullptr && m_wmOk; }
  const std::string& Name() const { return m_name; }
  // Environment for a child that should use this display.
  std::map<std::string, std::string> Env() const { return {{"DISPLAY", m_name}}; }
  Display* Connection() const { return m_display; }
  bool HasWindowManager() const { return m_wm != nullptr; }

  struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    std::uint32_t At(int x, int y) const {
      return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
    }
  };
  // Pixels of the screen (the root window) in the rectangle, as 8-bit channels
  // whatever the screen's depth (a channel of fewer bits is scaled up).
  Image Grab(int x, int y, int width, int height) const;

  // Top-level client windows whose _NET_WM_PID or X-Resource owner is `pid`
  // (searching frames too); the first mapped one, or None.
  Window FindWindowOfProcess(pid_t pid) const;
  // A window's top-left on the root, and its size.
  bool Geometry(Window window, int& x, int& y, int& width, int& height) const;
  // Atoms of a window property of type ATOM (names).
  std::vector<std::string> AtomList(Window window, const char* property) const;
  std::vector<long> Cardinals(Window window, const char* property, const char* type) const;
  // Sends WM_PROTOCOLS / WM_DELETE_WINDOW to the window, as a close box would.
  void SendDeleteWindow(Window window) const;

 private:
  std::string m_name;
  std::unique_ptr<Child> m_host;  // the Xvfb under a nested server
  std::unique_ptr<Child> m_xvfb;
  std::unique_ptr<Child> m_wm;
  Display* m_display = nullptr;
  bool m_wmOk = true;
};

// Tests parameterised by the window manager list and report it by name.
inline void PrintTo(XvfbDisplay::WindowManager wm, std::ostream* out) {
  *out << (wm == XvfbDisplay::WindowManager::NoWm ? "NoWm" : "Openbox");
}

// Pixel helpers: channels of 0x00RRGGBB.
inline int RedOf(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int GreenOf(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int BlueOf(std::uint32_t p) { return static_cast<int>(p & 0xFF); }
// True when every channel differs by at most `tolerance`.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance);

}  // namespace testsupport
