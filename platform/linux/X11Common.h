#pragma once
// Shared pieces of the X11 backend: the display connection, the process-wide
// error handler, property reads and the window-manager check. Backend only.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display != nullptr) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Installs, once per process, an error handler that writes a line about each
// protocol error to standard output instead of ending the process (Xlib's
// default): windows of other programs vanish between any two calls. Call
// before the first request.
void InstallErrorHandler();

// Opens the display named by DISPLAY with the error handler in place; null
// when there is none.
DisplayPtr OpenDisplay();

// A window property read whole (up to `maxLongs` 32-bit units). Empty `data`
// and type None when it is missing or the window is gone.
struct Property {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;  // items of `format` bits
  std::vector<unsigned char> data;
  // Items of format 32 as Xlib hands them out (longs).
  std::vector<unsigned long> Longs() const;
};
Property GetProperty(Display* display, Window window, Atom property, Atom type,
                     long maxLongs = 1 << 16);

// The live EWMH window manager's check window, or None when there is no window
// manager or it has gone (its check window must point to itself).
Window LiveWindowManager(Display* display);

// The text of a UTF8_STRING _NET_WM_NAME, else of WM_NAME; empty when neither.
std::string WindowTitleUtf8(Display* display, Window window, long maxBytes);

}  // namespace platform::x11
