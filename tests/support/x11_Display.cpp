/*
 * Starts a private X server as a child process, connects to it and, on request, brings up openbox
 * and waits until it really manages windows. The constructor returns early at the first server
 * that fails, leaving the connection null, which Ok() reports. The reading methods use that
 * connection unchecked, so a test must see Ok() before calling them. Most of them go through
 * Cardinals, which turns a window property into a list of numbers.
 */
#include "tests/support/x11_Display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Xlib's default handler ends the whole program on a protocol error, and a window may vanish
// between being listed and being asked about. With this one the failing call just returns its
// failure value, which the callers here check.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// A missing property still returns Success, only with no items, so the item count decides.
bool WindowManagerIsUp(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &items, &remaining, &data) != Success) {
    return false;
  }
  const bool up = data != nullptr && items == 1;
  if (data != nullptr) XFree(data);
  return up;
}

}  // namespace

// The channels are compared as signed ints, so either color may be the brighter. 0x102030 and
// 0x122030 differ by 2 in red: near with a tolerance of 2, not with 1.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  return std::abs(RedOf(a) - RedOf(b)) <= tolerance &&
         std::abs(GreenOf(a) - GreenOf(b)) <= tolerance &&
         std::abs(BlueOf(a) - BlueOf(b)) <= tolerance;
}

XvfbDisplay::XvfbDisplay(WindowManager wm, int width, int height)
    : XvfbDisplay(wm, Screen{width, height, 24, 1}) {}

namespace {

// Starts an X server with -displayfd 1 and returns the display number it
// picked once it accepts connections ("" when it did not come up).
std::string StartServer(std::unique_ptr<Child>& server, std::vector<std::string> argv,
                        const std::map<std::string, std::string>& env = {}) {
  // The caller's pointer owns the server from here on, also when it never comes up.
  server = std::make_unique<Child>(argv, env);
  std::string number;
  WaitUntil(
      [&] {
        const std::string out = server->Output();
        // Without a line end the number may be only partly written, so polling goes on. If the
        // server has already ended, returning true stops the wait at once and leaves the number
        // empty.
        if (out.find('\n') == std::string::npos) return !server->Running();
        number = out.substr(0, out.find('\n'));
        return true;
      },
      10s);
  return number;
}

}  // namespace

XvfbDisplay::XvfbDisplay(WindowManager wm, const Screen& screen) {
  // The handler is global to the process, not tied to this display, and stays set after the object
  // is gone.
  XSetErrorHandler(IgnoreErrors);
  const std::string depth = "x" + std::to_string(screen.depth);
  const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
  std::string number;
  if (screen.heads <= 1) {
    number = StartServer(m_xvfb, {"Xvfb", "-displayfd", "1", "-screen", "0", size + depth,
                                  "-nolisten", "tcp", "-noreset"});
  } else {
    // Xephyr shows its heads side by side in one window of the host.
    const std::string host =
        std::to_string(screen.width * screen.heads) + "x" + std::to_string(screen.height) + "x24";
    // The host is as wide as all heads together: two heads of 1280x800 need one of 2560x800.
    const std::string hostNumber = StartServer(
        m_host, {"Xvfb", "-displayfd", "1", "-screen", "0", host, "-nolisten", "tcp", "-noreset"});
    if (hostNumber.empty()) return;
    std::vector<std::string> argv{"Xephyr",    "-displayfd", "1",       "+xinerama",
                                  "-nolisten", "tcp",        "-noreset"};
    // Xephyr makes one head for each -screen argument.
    for (int head = 0; head < screen.heads; ++head) {
      argv.insert(argv.end(), {"-screen", size + depth});
    }
    // Xephyr is itself a client of the host server, so its DISPLAY names the host, while m_name
    // below names the nested server the tests use.
    number = StartServer(m_xvfb, argv, {{"DISPLAY", ":" + hostNumber}});
  }
  if (number.empty()) return;
  m_name = ":" + number;
  m_display = XOpenDisplay(m_name.c_str());
  if (m_display != nullptr && screen.dpi > 0) {
    // As a desktop's settings daemon publishes it for its scale.
    const std::string resources = "Xft.dpi:\t" + std::to_string(screen.dpi) + "\n";
    // A dpi of 192 gives the text "Xft.dpi:", a tab, "192" and a line end. It is set before the
    // window manager or a test's program connects, since clients usually read it when they start;
    // XSync makes sure the server has it by then.
    XChangeProperty(m_display, DefaultRootWindow(m_display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XSync(m_display, False);
  }
  // Without a window manager m_wmOk keeps its initial true, so Ok() depends on the connection
  // alone.
  if (m_display == nullptr || wm == WindowManager::NoWm) return;
  m_wmOk = false;
  m_wm = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, Env());
  // Generous bounds: each ends as soon as it holds, and a window manager that
  // has just started on a loaded machine may take seconds to settle.
  m_wmOk = WaitUntil([&] { return WindowManagerIsUp(m_display); }, 30s);
  // The work area and the stacking list follow the check window.
  WaitUntil(
      [&] { return !Cardinals(DefaultRootWindow(m_display), "_NET_WORKAREA", "CARDINAL").empty(); },
      30s);
  // The check window and the work area come before the window manager takes
  // windows: a window mapped in that moment may never be managed (seen about
  // once in 16 starts of openbox, which then idles with the window unmapped).
  // One window of our own, mapped until it is listed, says it takes them now.
  const Window root = DefaultRootWindow(m_display);
  // An ordinary window, not override-redirect, so that mapping it goes through the window manager.
  const Window probe = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
  const auto listed = [&] {
    for (const long id : Cardinals(root, "_NET_CLIENT_LIST", "WINDOW")) {
      if (static_cast<Window>(id) == probe) return true;
    }
    return false;
  };
  bool taken = false;
  // At most 15 tries of 2 seconds, so about 30 seconds in all; none are made if the check window
  // never appeared.
  for (int attempt = 0; m_wmOk && !taken && attempt < 15; ++attempt) {
    // Mapping a window that is already mapped does nothing, so it is unmapped first to make each
    // try a new request to the window manager.
    XUnmapWindow(m_display, probe);
    XMapWindow(m_display, probe);
    XSync(m_display, False);
    taken = WaitUntil(listed, 2s);
  }
  m_wmOk = m_wmOk && taken;
  XDestroyWindow(m_display, probe);
  XSync(m_display, False);
}

// The connection closes while its server still runs, because Xlib ends the program when it loses a
// server. After that clients go before servers: the window manager, then the server, then the host
// a nested server draws on.
XvfbDisplay::~XvfbDisplay() {
  if (m_display != nullptr) XCloseDisplay(m_display);
  m_wm.reset();
  m_xvfb.reset();
  m_host.reset();
}

// A rectangle reaching outside the screen makes XGetImage fail, and the result is then an empty
// image of size 0 x 0, on which At() must not be called.
XvfbDisplay::Image XvfbDisplay::Grab(int x, int y, int width, int height) const {
  Image image;
  XWindowAttributes root{};
  if (XGetWindowAttributes(m_display, DefaultRootWindow(m_display), &root) == 0) return image;
  XImage* raw =
      XGetImage(m_display, DefaultRootWindow(m_display), x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (raw == nullptr) return image;
  image.width = width;
  image.height = height;
  image.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const Visual* visual = root.visual;
  const bool trueColor = visual->c_class == TrueColor;
  // A mask's channel scaled to 8 bits.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    // A zero mask has no lowest set bit to count and would also lead to a division by zero.
    if (mask == 0) return 0u;
    const unsigned shift = static_cast<unsigned>(__builtin_ctzl(mask));
    const unsigned long top = mask >> shift;
    // With the mask 0xF800 the shift is 11 and top is 31, so a field of 31 becomes 255 and one of
    // 16 becomes 16 * 255 / 31 = 131.
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top);
  };
  // On a colormapped screen a pixel is an index whose color the server must be asked for.
  // Remembering the answers costs one round trip per distinct color instead of one per pixel.
  std::map<unsigned long, std::uint32_t> mapped;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(raw, column, row);
      if (trueColor) {
        image.pixels.push_back((channel(pixel, visual->red_mask) << 16) |
                               (channel(pixel, visual->green_mask) << 8) |
                               channel(pixel, visual->blue_mask));
        continue;
      }
      auto it = mapped.find(pixel);
      if (it == mapped.end()) {
        XColor color{};
        color.pixel = pixel;
        // XQueryColor returns 16 bits a channel; the shifts by 8 keep the upper byte, so 0xFFFF
        // becomes 0xFF.
        XQueryColor(m_display, root.colormap, &color);
        it = mapped
                 .emplace(pixel, (static_cast<std::uint32_t>(color.red >> 8) << 16) |
                                     (static_cast<std::uint32_t>(color.green >> 8) << 8) |
                                     static_cast<std::uint32_t>(color.blue >> 8))
                 .first;
      }
      image.pixels.push_back(it->second);
    }
  }
  XDestroyImage(raw);
  return image;
}

// Gives an empty list when the property is missing, has another type or cannot be read, so callers
// cannot tell these apart. At most 1024 values are read; a longer list is cut there.
std::vector<long> XvfbDisplay::Cardinals(Window window, const char* property,
                                         const char* type) const {
  std::vector<long> values;
  Atom actual = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 1024, False,
                         XInternAtom(m_display, type, False), &actual, &format, &items, &remaining,
                         &data) != Success) {
    return values;
  }
  if (data != nullptr && format == 32) {
    // Xlib hands out 32-bit items as an array of C long, which is 8 bytes each on 64-bit Linux, so
    // reading them as 32-bit integers would go wrong.
    const long* longs = reinterpret_cast<const long*>(data);
    values.assign(longs, longs + items);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::vector<std::string> XvfbDisplay::AtomList(Window window, const char* property) const {
  std::vector<std::string> names;
  for (const long atom : Cardinals(window, property, "ATOM")) {
    char* name = XGetAtomName(m_display, static_cast<Atom>(atom));
    if (name != nullptr) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

Window XvfbDisplay::FindWindowOfProcess(pid_t pid) const {
  // Breadth-first over the whole tree: clients sit under frames with a WM.
  std::vector<Window> queue{DefaultRootWindow(m_display)};
  // Children are appended while the loop runs, so it goes by index: push_back may move the storage
  // and would invalidate iterators.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that has gone since it was listed is passed over, and the search goes on with the
    // rest.
    if (XQueryTree(m_display, queue[i], &root, &parent, &children, &count) == 0) continue;
    for (unsigned int c = 0; c < count; ++c) queue.push_back(children[c]);
    if (children != nullptr) XFree(children);
  }
  for (const Window window : queue) {
    const auto pids = Cardinals(window, "_NET_WM_PID", "CARDINAL");
    if (pids.size() != 1 || pids[0] != pid) continue;
    XWindowAttributes attributes{};
    // IsViewable requires the window and all its ancestors to be mapped, so hidden windows
    // carrying the same pid are skipped. A window not yet shown gives None, and a test may have to
    // poll.
    if (XGetWindowAttributes(m_display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      return window;
    }
  }
  return None;
}

bool XvfbDisplay::Geometry(Window window, int& x, int& y, int& width, int& height) const {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(m_display, window, &attributes) == 0) return false;
  Window child = None;
  // The position in the attributes is relative to the parent, which is a frame under a window
  // manager. Translating the window's own origin gives root coordinates: a borderless client at
  // 1,20 in a borderless frame at 100,50 is at 101,70.
  XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
  width = attributes.width;
  height = attributes.height;
  return true;
}

// This only asks: the program decides whether and when to close, so a test has to wait for the
// effect.
void XvfbDisplay::SendDeleteWindow(Window window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(m_display, window, False, NoEventMask, &event);
  // Sending only queues the event in Xlib's buffer; without the flush it could stay there while
  // the test waits.
  XFlush(m_display);
}

}  // namespace testsupport
