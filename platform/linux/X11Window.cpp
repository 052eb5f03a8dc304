// Windows, timers and the event loop on Xlib.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Window.h"
#include "platform/common/Text.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/X11Common.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::GetProperty;

// EWMH client-message actions on _NET_WM_STATE.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
// What RunModal returns when another program destroyed the window.
constexpr int kDestroyedResult = -1;
// _MOTIF_WM_HINTS: the decorations field is valid, and no decorations.
constexpr unsigned long kMotifHintsDecorations = 1ul << 1;

// Wakes the poll in RunModal. An eventfd is a counter, so several Signal calls before the next
// Drain merge into one readable event and cost one repaint. Signal makes no Xlib call.
class EventFd {
 public:
  // Non-blocking, so a Drain with nothing signalled returns at once instead of stalling the loop.
  EventFd() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  int get() const { return m_fd.Get(); }
  void Signal() const {
    const std::uint64_t one = 1;
    if (m_fd.Valid()) (void)!write(m_fd.Get(), &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t value = 0;
    // One read returns the whole count and resets it to zero, however many signals came in.
    if (m_fd.Valid()) (void)!read(m_fd.Get(), &value, sizeof value);
  }

 private:
  UniqueFd m_fd;
};

// How the window's visual wants the program's 0x00RRGGBB words. A 24-bit
// true-colour visual with 8-bit masks takes them as they are; other true-colour
// visuals (15, 16, 30 bits, or 32 with an alpha channel) get each channel scaled
// to its mask; a colormapped visual gets the nearest colour of a small cube.
class PixelFormat {
 public:
  PixelFormat(Display* display, const XVisualInfo& info, Colormap colormap)
      : m_visual(info.visual), m_depth(info.depth) {
    if (info.c_class == TrueColor) {
      m_channels[0] = Channel::FromMask(info.red_mask);
      m_channels[1] = Channel::FromMask(info.green_mask);
      m_channels[2] = Channel::FromMask(info.blue_mask);
      // Shifting by the full width of a 64-bit long would be undefined, hence the separate case.
      // Depth 32 with three 8-bit masks leaves 0xFF000000 as alpha; depth 24 leaves 0.
      const unsigned long depthMask =
          info.depth >= 64 ? ~0ul : (1ul << static_cast<unsigned>(info.depth)) - 1;
      // Bits of the depth that no colour uses are alpha: opaque.
      m_alpha = depthMask & ~(info.red_mask | info.green_mask | info.blue_mask);
      // Only this exact layout fits the XImage that Present fills in by hand. Depth 32 with the
      // same masks still goes through Pixel, because its alpha bits have to be set.
      m_asIs = info.depth == 24 && info.red_mask == 0xFF0000 && info.green_mask == 0xFF00 &&
               info.blue_mask == 0xFF;
      return;
    }
    // Every class but TrueColor ends up here, DirectColor included, and draws from the cube alone.
    m_mapped = true;
    AllocateCube(display, info, colormap);
  }

  int Depth() const { return m_depth; }
  Visual* GetVisual() const { return m_visual; }
  // The words can go to the server as they are.
  bool AsIs() const { return m_asIs; }

  // Turns one 0x00RRGGBB word into a pixel value of the visual; the top byte is ignored. It asks
  // the server nothing, since the cube was filled in the constructor.
  unsigned long Pixel(std::uint32_t rgb) const {
    const unsigned r = (rgb >> 16) & 0xFF;
    const unsigned g = (rgb >> 8) & 0xFF;
    const unsigned b = rgb & 0xFF;
    if (m_mapped) {
      // Rounds to the nearest of six levels, 51 apart: 128 gives (128 * 5 + 127) / 255 = 3, which
      // stands for 153.
      auto level = [](unsigned v) { return (v * (kLevels - 1) + 127) / 255; };
      // Red changes slowest and blue fastest, the same order in which AllocateCube fills the
      // cells. White is (5 * 6 + 5) * 6 + 5 = 215, the last one.
      return m_cube[(level(r) * kLevels + level(g)) * kLevels + level(b)];
    }
    return m_channels[0].Place(r) | m_channels[1].Place(g) | m_channels[2].Place(b) | m_alpha;
  }

 private:
  static constexpr unsigned kLevels = 6;

  // Position and width of one colour inside a pixel. Counting the set bits gives the width because
  // the bits of a mask are adjacent; a zero mask leaves bits at 0, and Place then contributes
  // nothing.
  struct Channel {
    unsigned shift = 0;
    unsigned bits = 0;
    static Channel FromMask(unsigned long mask) {
      Channel c;
      if (mask == 0) return c;
      c.shift = static_cast<unsigned>(std::countr_zero(mask));
      c.bits = static_cast<unsigned>(std::popcount(mask));
      return c;
    }
    // An 8-bit value to the channel's width, rounded to nearest.
    unsigned long Place(unsigned value) const {
      if (bits == 0) return 0;
      const unsigned long top = (1ul << bits) - 1;
      // For mask 0xF800 (5 bits, shift 11), 128 becomes (128 * 31 + 127) / 255 = 16, placed as
      // 0x8000; 255 reaches the full 31.
      return ((value * top + 127) / 255) << shift;
    }
  };

  // Gives each of the 216 cells a pixel value: the one the server allocates for the colour or,
  // when it refuses because the colormap is full, the nearest colour already there.
  void AllocateCube(Display* display, const XVisualInfo& info, Colormap colormap) {
    // The colours the colormap already holds, for cells that cannot be had.
    const int entries = std::clamp(info.colormap_size, 1, 4096);
    std::vector<XColor> existing(static_cast<std::size_t>(entries));
    // XQueryColors looks colours up by their pixel field, so each entry must carry its index
    // beforehand.
    for (int i = 0; i < entries; ++i) existing[static_cast<std::size_t>(i)].pixel = i;
    bool queried = false;
    m_cube.resize(kLevels * kLevels * kLevels);
    for (unsigned i = 0; i < m_cube.size(); ++i) {
      XColor color{};
      // X colour channels have 16 bits: level 3 becomes 3 * 65535 / 5 = 39321 and level 5 the full
      // 65535.
      color.red = static_cast<unsigned short>(i / (kLevels * kLevels) * 65535 / (kLevels - 1));
      color.green = static_cast<unsigned short>(i / kLevels % kLevels * 65535 / (kLevels - 1));
      color.blue = static_cast<unsigned short>(i % kLevels * 65535 / (kLevels - 1));
      color.flags = DoRed | DoGreen | DoBlue;
      if (XAllocColor(display, colormap, &color) != 0) {
        m_cube[i] = color.pixel;
        continue;
      }
      // The colormap is read at the first refusal and only once; later refused cells compare
      // against the same copy. A colormap that grants all cells is not read at all.
      if (!queried) {
        XQueryColors(display, colormap, existing.data(), entries);
        queried = true;
      }
      long best = LONG_MAX;
      for (const XColor& cell : existing) {
        // The shift brings differences down to about 8 bits, so the sum of squares stays below
        // 200000 and fits even a 32-bit long.
        const long dr = (long{cell.red} - color.red) >> 8;
        const long dg = (long{cell.green} - color.green) >> 8;
        const long db = (long{cell.blue} - color.blue) >> 8;
        const long distance = dr * dr + dg * dg + db * db;
        // Any distance is below LONG_MAX and there is at least one entry, so each refused cell
        // gets a pixel. On a tie the lower index stays.
        if (distance < best) {
          best = distance;
          m_cube[i] = cell.pixel;
        }
      }
    }
  }

  Visual* m_visual;
  int m_depth;
  bool m_asIs = false;
  bool m_mapped = false;
  Channel m_channels[3];
  unsigned long m_alpha = 0;
  // Filled only when m_mapped is set; Pixel must not index it otherwise.
  std::vector<unsigned long> m_cube;
};

using Rect = MonitorArea;

bool Empty(const Rect& r) { return r.width <= 0 || r.height <= 0; }

// Edges in 64 bits: a rectangle from the server may end past the int range.
// What is left lies within both rectangles, so it fits an int again.
Rect Intersection(const Rect& a, const Rect& b) {
  const std::int64_t left = std::max(a.x, b.x);
  const std::int64_t top = std::max(a.y, b.y);
  const std::int64_t right = std::min(std::int64_t{a.x} + std::int64_t{a.width},
                                      std::int64_t{b.x} + std::int64_t{b.width});
  const std::int64_t bottom = std::min(std::int64_t{a.y} + std::int64_t{a.height},
                                       std::int64_t{b.y} + std::int64_t{b.height});
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

// The monitor a new window belongs on: RandR's primary output when one is set
// and lit, else the first Xinerama head, else the whole screen.
Rect PrimaryMonitorArea(Display* display) {
  const int screen = DefaultScreen(display);
  const Rect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  const Window root = DefaultRootWindow(display);
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // The primary output came with RandR 1.3, so an older server must not be asked for it and goes
  // on to Xinerama.
  if (XRRQueryExtension(display, &eventBase, &errorBase) != 0 &&
      XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 3))) {
    const RROutput primary = XRRGetOutputPrimary(display, root);
    XRRScreenResources* resources =
        primary != None ? XRRGetScreenResourcesCurrent(display, root) : nullptr;
    if (resources != nullptr) {
      // Held in a variable rather than returned from inside, so that the CRTC, output and resource
      // structures are all freed first.
      std::optional<Rect> found;
      if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, primary)) {
        // A connected output without a CRTC is switched off and has no place on the screen.
        if (output->connection == RR_Connected && output->crtc != None) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
            const Rect rect{crtc->x, crtc->y, static_cast<int>(crtc->width),
                            static_cast<int>(crtc->height)};
            // Clipped to the screen; a rectangle wholly outside it does not count, and the search
            // goes on with Xinerama.
            if (!Empty(Intersection(rect, whole))) found = Intersection(rect, whole);
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(resources);
      if (found) return *found;
    }
  }
  if (XineramaQueryExtension(display, &eventBase, &errorBase) != 0 &&
      XineramaIsActive(display) != 0) {
    int count = 0;
    XineramaScreenInfo* heads = XineramaQueryScreens(display, &count);
    std::optional<Rect> found;
    if (heads != nullptr && count > 0) {
      // Head 0 is taken as the primary one, under the same clipping rule as the RandR output.
      const Rect rect{heads[0].x_org, heads[0].y_org, heads[0].width, heads[0].height};
      if (!Empty(Intersection(rect, whole))) found = Intersection(rect, whole);
    }
    if (heads != nullptr) XFree(heads);
    if (found) return *found;
  }
  return whole;
}

// The work area the window manager publishes for the current desktop, clipped
// to `monitor` (it spans all monitors); the monitor without a window manager.
Rect WorkAreaOn(Display* display, const Rect& monitor) {
  if (x11::LiveWindowManager(display) == None) return monitor;
  const Window root = DefaultRootWindow(display);
  const Atom workArea = XInternAtom(display, "_NET_WORKAREA", False);
  const Atom currentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  const auto area = GetProperty(display, root, workArea, XA_CARDINAL).Longs();
  const auto desktop = GetProperty(display, root, currentDesktop, XA_CARDINAL, 1).Longs();
  // Four values a desktop. Any client may write these: the desktop number is
  // compared with the count of whole rectangles before it is multiplied, and
  // a number past the list takes the first rectangle.
  const std::size_t rectangles = area.size() / 4;
  if (rectangles == 0) return monitor;
  const std::uint32_t number = desktop.size() == 1 ? static_cast<std::uint32_t>(desktop[0]) : 0;
  const std::size_t index = number < rectangles ? std::size_t{number} * 4 : 0;
  // Each value is a 32-bit item; read as signed, as the rectangle's fields are.
  auto value = [&](std::size_t i) {
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(area[i])));
  };
  const Rect published{value(index), value(index + 1), value(index + 2), value(index + 3)};
  const Rect onMonitor = Intersection(published, monitor);
  return Empty(onMonitor) ? monitor : onMonitor;
}

// The desktop's Xft.dpi from the resource database on the root window (as
// the connection found it), rounded; 96 when it is missing, not a number or
// not above 96. At most 480, the densest scale desktops offer (500 %).
int DesktopDpi(Display* display) {
  constexpr int kBase = 96;
  constexpr int kDensest = 480;
  // The string belongs to the Display and must not be freed here.
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return kBase;
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (database == nullptr) return kBase;
  char* type = nullptr;
  XrmValue value{};
  double dpi = 0;
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) != 0 && value.addr != nullptr) {
    // The resource's size counts its terminating null, so "120" has size 4 and 3 characters are
    // kept. The guard keeps a size of 0 from wrapping around.
    const std::string text(value.addr, value.size > 0 ? value.size - 1 : 0);
    char* end = nullptr;
    dpi = std::strtod(text.c_str(), &end);
    // No digits at all, or words strtod accepts such as "inf" and "nan", count as missing.
    if (end == text.c_str() || !std::isfinite(dpi)) dpi = 0;
  }
  // value.addr points into the database, which may go only now that the text has been copied and
  // parsed.
  XrmDestroyDatabase(database);
  if (!(dpi > kBase)) return kBase;
  // 143.6 gives 144, and 600 is cut to 480.
  return static_cast<int>(std::lround(std::min<double>(dpi, kDensest)));
}

// Puts the rectangle (x, y, width, height) of `image` at (destX, destY) of
// `target`: the words as they are where the visual takes them so, else each
// converted to the visual's pixel.
void PutPixels(Display* display, const PixelFormat& format, Drawable target, GC gc,
               const PixelImage& image, int x, int y, int width, int height, int destX, int destY) {
  if (format.AsIs()) {
    XImage ximage{};
    ximage.width = image.width;
    ximage.height = image.height;
    ximage.format = ZPixmap;
    ximage.data = const_cast<char*>(reinterpret_cast<const char*>(image.data));
    ximage.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    ximage.bitmap_unit = 32;
    ximage.bitmap_bit_order = ximage.byte_order;
    ximage.bitmap_pad = 32;
    ximage.depth = format.Depth();
    ximage.bytes_per_line = image.stride;
    ximage.bits_per_pixel = 32;
    ximage.red_mask = 0xFF0000;
    ximage.green_mask = 0x00FF00;
    ximage.blue_mask = 0x0000FF;
    if (XInitImage(&ximage) == 0) return;
    XPutImage(display, target, gc, &ximage, x, y, destX, destY, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    return;
  }
  XImage* converted =
      XCreateImage(display, format.GetVisual(), static_cast<unsigned>(format.Depth()), ZPixmap, 0,
                   nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (converted == nullptr) return;
  // XDestroyImage frees the data with free().
  converted->data = static_cast<char*>(std::malloc(
      static_cast<std::size_t>(converted->bytes_per_line) * static_cast<std::size_t>(height)));
  if (converted->data == nullptr) {
    XDestroyImage(converted);
    return;
  }
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* source = image.data + static_cast<std::ptrdiff_t>(y + row) * image.stride +
                                 static_cast<std::ptrdiff_t>(x) * 4;
    for (int column = 0; column < width; ++column) {
      std::uint32_t word;
      std::memcpy(&word, source + static_cast<std::ptrdiff_t>(column) * 4, 4);
      XPutPixel(converted, column, row, format.Pixel(word & 0xFFFFFF));
    }
  }
  XPutImage(display, target, gc, converted, 0, 0, destX, destY, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XDestroyImage(converted);
}

// Server memory the pictures of one window may take, at four bytes a pixel.
constexpr std::uint64_t kMaxFramesBytes = std::uint64_t{8} << 20;

// True when the request behind `cookie` went through (waits for its answer).
bool Succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(connection, cookie);
  if (error == nullptr) return true;
  std::free(error);
  return false;
}

// The pictures of one rectangle, kept as pixmaps and shown with one copy
// each, over the XCB side of the window's own connection: the animation's
// thread sends its copies there too (XCB locks the connection for each call,
// and hands Xlib's requests on first, so the server sees the calls in their
// order). A flush reads what the server has sent meanwhile into the
// connection's queue, where the UI thread's poll of the socket does not see
// it: when it read anything, the loop is woken to take it.
class X11Frames final : public IWindowFrames {
 public:
  // `slot` is the window's pointer to its one set, cleared by whichever of the
  // two goes first; `wakeUp` wakes the window's loop (used until WindowGone).
  X11Frames(Display* display, const PixelFormat& format, Window window, const Rect& rect,
            std::shared_ptr<X11Frames*> slot, const EventFd& wakeUp)
      : m_display(display),
        m_connection(XGetXCBConnection(display)),
        m_format(format),
        m_window(static_cast<xcb_window_t>(window)),
        m_rect(rect),
        m_slot(std::move(slot)),
        m_wakeUp(wakeUp) {
    *m_slot = this;
    xcb_connection_t* const c = m_connection;
    m_gc = xcb_generate_id(c);
    // Copies between the pictures and the window never report exposures.
    const std::uint32_t noExposures = 0;
    m_valid = Succeeded(
        c, xcb_create_gc_checked(c, m_gc, m_window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures));
  }

  ~X11Frames() override {
    if (*m_slot == this) *m_slot = nullptr;
    for (const xcb_pixmap_t picture : m_pictures) xcb_free_pixmap(m_connection, picture);
    xcb_free_gc(m_connection, m_gc);
    xcb_flush(m_connection);
  }

  X11Frames(const X11Frames&) = delete;
  X11Frames& operator=(const X11Frames&) = delete;

  bool Valid() const { return m_valid; }
  const Rect& Area() const { return m_rect; }

  bool Add(const PixelImage& image) override {
    if (!m_valid || image.data == nullptr || image.width != m_rect.width ||
        image.height != m_rect.height) {
      m_valid = false;
      return false;
    }
    const std::uint64_t bytes = (std::uint64_t{m_pictures.size()} + 1) *
                                static_cast<std::uint64_t>(m_rect.width) *
                                static_cast<std::uint64_t>(m_rect.height) * 4;
    xcb_connection_t* const c = m_connection;
    const xcb_pixmap_t picture = xcb_generate_id(c);
    if (bytes > kMaxFramesBytes ||
        !Succeeded(
            c, xcb_create_pixmap_checked(c, static_cast<std::uint8_t>(m_format.Depth()), picture,
                                         m_window, static_cast<std::uint16_t>(m_rect.width),
                                         static_cast<std::uint16_t>(m_rect.height)))) {
      m_valid = false;
      return false;
    }
    if (!Upload(image, picture)) {
      xcb_free_pixmap(c, picture);
      m_valid = false;
      return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_pictures.push_back(picture);
    return true;
  }

  std::size_t FrameCount() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pictures.size();
  }

  void Show(std::size_t index) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_pictures.size()) return;
    m_current = index;
    if (!m_shown || m_gone) return;
    CopyTo(m_window, index);
    Flush();
  }

  void SetShown(bool shown) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_shown = shown;
  }

  // UI thread, after the window's own drawing of the rectangle: the current
  // picture over it, on the window and its background.
  void DrawOver(Drawable background) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_shown || m_gone || m_current >= m_pictures.size()) return;
    if (background != None) CopyTo(static_cast<xcb_drawable_t>(background), m_current);
    CopyTo(m_window, m_current);
    Flush();
  }

  // The window is gone (another program destroyed it): nothing is drawn any more.
  void WindowGone() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_gone = true;
  }

 private:
  // The image in the window's visual, sent in bands that fit a request.
  bool Upload(const PixelImage& image, xcb_pixmap_t picture) {
    const int width = m_rect.width;
    const int height = m_rect.height;
    XImage* converted = XCreateImage(
        m_display, m_format.GetVisual(), static_cast<unsigned>(m_format.Depth()), ZPixmap, 0,
        nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (converted == nullptr) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(converted->bytes_per_line);
    // XDestroyImage frees the data with free().
    converted->data = static_cast<char*>(std::malloc(rowBytes * static_cast<std::size_t>(height)));
    if (converted->data == nullptr) {
      XDestroyImage(converted);
      return false;
    }
    for (int row = 0; row < height; ++row) {
      const std::uint8_t* source = image.data + static_cast<std::ptrdiff_t>(row) * image.stride;
      for (int column = 0; column < width; ++column) {
        std::uint32_t word;
        std::memcpy(&word, source + static_cast<std::ptrdiff_t>(column) * 4, 4);
        XPutPixel(converted, column, row, m_format.Pixel(word & 0xFFFFFF));
      }
    }
    xcb_connection_t* const c = m_connection;
    constexpr std::size_t kRequestHeader = 24;
    const std::size_t requestBytes = std::size_t{xcb_get_maximum_request_length(c)} * 4;
    const std::size_t rowsPerRequest =
        requestBytes > kRequestHeader + rowBytes ? (requestBytes - kRequestHeader) / rowBytes : 0;
    bool ok = rowsPerRequest > 0;
    for (int top = 0; ok && top < height;) {
      const int rows = static_cast<int>(
          std::min<std::size_t>(rowsPerRequest, static_cast<std::size_t>(height - top)));
      ok = Succeeded(
          c, xcb_put_image_checked(
                 c, XCB_IMAGE_FORMAT_Z_PIXMAP, picture, m_gc, static_cast<std::uint16_t>(width),
                 static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0,
                 static_cast<std::uint8_t>(m_format.Depth()),
                 static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(rows)),
                 reinterpret_cast<const std::uint8_t*>(converted->data) +
                     rowBytes * static_cast<std::size_t>(top)));
      top += rows;
    }
    XDestroyImage(converted);
    return ok;
  }

  void CopyTo(xcb_drawable_t target, std::size_t index) {
    xcb_copy_area(m_connection, m_pictures[index], target, m_gc, 0, 0,
                  static_cast<std::int16_t>(m_rect.x), static_cast<std::int16_t>(m_rect.y),
                  static_cast<std::uint16_t>(m_rect.width),
                  static_cast<std::uint16_t>(m_rect.height));
  }

  // Sends the copies, and wakes the loop when the flush read anything (see
  // above). Errors (a window destroyed under it) reach the error handler.
  void Flush() {
    const std::uint64_t read = xcb_total_read(m_connection);
    xcb_flush(m_connection);
    if (xcb_total_read(m_connection) != read) m_wakeUp.Signal();
  }

  Display* m_display;  // Xlib's side, for converting pixels
  xcb_connection_t* m_connection;
  PixelFormat m_format;
  xcb_window_t m_window;
  Rect m_rect;
  std::shared_ptr<X11Frames*> m_slot;
  const EventFd& m_wakeUp;
  xcb_gcontext_t m_gc = 0;
  bool m_valid = false;
  mutable std::mutex m_lock;  // the pictures, the current one and the flags below
  std::vector<xcb_pixmap_t> m_pictures;
  std::size_t m_current = SIZE_MAX;
  bool m_shown = true;
  bool m_gone = false;
};

// Interned once for each window, so handling an event compares plain numbers without asking the
// server. Passing False creates an atom nobody has used yet, so the names resolve even without a
// window manager.
struct Atoms {
  explicit Atoms(Display* d)
      : wmProtocols(XInternAtom(d, "WM_PROTOCOLS", False)),
        wmDeleteWindow(XInternAtom(d, "WM_DELETE_WINDOW", False)),
        wmState(XInternAtom(d, "WM_STATE", False)),
        netWmPing(XInternAtom(d, "_NET_WM_PING", False)),
        netWmName(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8String(XInternAtom(d, "UTF8_STRING", False)),
        netWmPid(XInternAtom(d, "_NET_WM_PID", False)),
        netWmIcon(XInternAtom(d, "_NET_WM_ICON", False)),
        netWmState(XInternAtom(d, "_NET_WM_STATE", False)),
        netWmStateAbove(XInternAtom(d, "_NET_WM_STATE_ABOVE", False)),
        netWmStateSkipTaskbar(XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False)),
        netWmStateSkipPager(XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)),
        motifWmHints(XInternAtom(d, "_MOTIF_WM_HINTS", False)),
        netWmWindowType(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False)),
        netWmWindowTypeSplash(XInternAtom(d, "_NET_WM_WINDOW_TYPE_SPLASH", False)),
        netWmUserTime(XInternAtom(d, "_NET_WM_USER_TIME", False)) {}
  Atom wmProtocols, wmDeleteWindow, wmState, netWmPing, netWmName, utf8String, netWmPid, netWmIcon,
      netWmState, netWmStateAbove, netWmStateSkipTaskbar, netWmStateSkipPager, motifWmHints,
      netWmWindowType, netWmWindowTypeSplash, netWmUserTime;
};

// Maps the keys the handlers know by name and folds the keypad's Enter into Return. Other keys
// pass as the low 16 bits of their keysym: the A key without Shift arrives as 0x61.
unsigned VirtualKey(KeySym key) {
  switch (key) {
    case XK_Return:
    case XK_KP_Enter:
      return kVkReturn;
    case XK_Escape:
      return kVkEscape;
    case XK_F4:
      return kVkF4;
    default:
      return static_cast<unsigned>(key & 0xFFFF);
  }
}

class X11Window final : public IWindow {
 public:
  X11Window(Display* display, const PixelFormat& format, Colormap colormap,
            const WindowOptions& options, IWindowHandler& handler)
      : m_display(display), m_atoms(display), m_handler(handler), m_format(format) {
    m_width = std::max(1, options.width);
    m_height = std::max(1, options.height);
    XSetWindowAttributes attributes{};
    // No background until Show gives it the first frame (see there).
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.colormap = colormap;
    attributes.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask | PropertyChangeMask;
    m_window = XCreateWindow(display, DefaultRootWindow(display), 0, 0,
                             static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), 0,
                             format.Depth(), InputOutput, format.GetVisual(),
                             CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    // Copies from the frame pixmap never report exposures.
    XGCValues values{};
    values.graphics_exposures = False;
    m_gc = XCreateGC(display, m_window, GCGraphicsExposures, &values);

    Atom protocols[] = {m_atoms.wmDeleteWindow, m_atoms.netWmPing};
    XSetWMProtocols(display, m_window, protocols, 2);

    XClassHint classHint{};
    std::string name = options.className;
    std::string className = options.className;
    classHint.res_name = name.data();
    classHint.res_class = className.data();
    XSetClassHint(display, m_window, &classHint);

    XWMHints wmHints{};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    XSetWMHints(display, m_window, &wmHints);

    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, m_window, m_atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
      XChangeProperty(display, m_window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(host),
                      static_cast<int>(std::char_traits<char>::length(host)));
    }

    if (options.undecorated) {
      const unsigned long hints[5] = {kMotifHintsDecorations, 0, 0, 0, 0};
      XChangeProperty(display, m_window, m_atoms.motifWmHints, m_atoms.motifWmHints, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
    }
    if (options.splash) {
      XChangeProperty(display, m_window, m_atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&m_atoms.netWmWindowTypeSplash), 1);
      m_splash = true;
    }
    if (options.skipTaskbar) SetToolWindow(true);
    SetTitle(options.title);
    SetSizeHints(0, 0);
  }

  ~X11Window() override {
    // Pictures outliving the window draw nothing more.
    if (*m_framesSlot != nullptr) {
      (*m_framesSlot)->WindowGone();
      *m_framesSlot = nullptr;
    }
    XFreeGC(m_display, m_gc);
    // Another program may have destroyed it already.
    if (!m_destroyed) XDestroyWindow(m_display, m_window);
    if (m_frame != None) XFreePixmap(m_display, m_frame);
    XFlush(m_display);
  }

  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  // Without the eventfd Invalidate could not wake RunModal, so the window counts as unusable.
  bool Valid() const { return m_window != None && m_wakeUp.get() >= 0; }

  void SetTitle(const std::wstring& title) override {
    const std::string utf8 = ToUtf8(title);
    XChangeProperty(m_display, m_window, m_atoms.netWmName, m_atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    // WM_NAME in ISO 8859-1 when the title fits it, else as UTF-8 text.
    std::string latin1;
    // wchar_t has 32 bits on Linux, so one element is one code point. A title with é (0xE9) fits;
    // at the first € (0x20AC) the loop stops and the partial latin1 is dropped for the UTF-8 text.
    bool fits = true;
    for (const wchar_t c : title) {
      if (static_cast<std::uint32_t>(c) > 0xFF) {
        fits = false;
        break;
      }
      latin1.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    }
    const std::string& legacy = fits ? latin1 : utf8;
    XChangeProperty(m_display, m_window, XA_WM_NAME, fits ? XA_STRING : m_atoms.utf8String, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(legacy.data()),
                    static_cast<int>(legacy.size()));
  }

  void SetIcon(const std::vector<PixelImage>& images) override {
    // _NET_WM_ICON: width, height, then the pixels, one to a long.
    std::vector<unsigned long> data;
    for (const PixelImage& image : images) {
      // Unusable images are skipped one by one; if none is left, the icon set earlier stays.
      if (image.data == nullptr || image.width <= 0 || image.height <= 0) continue;
      data.push_back(static_cast<unsigned long>(image.width));
      data.push_back(static_cast<unsigned long>(image.height));
      for (int y = 0; y < image.height; ++y) {
        // stride is in bytes and may be larger than width * 4, so rows are found through it.
        const std::uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        for (int x = 0; x < image.width; ++x) {
          std::uint32_t pixel;
          std::memcpy(&pixel, row + x * 4, 4);
          // Each pixel takes a full long with its upper bits zero, as format 32 asks. A 2 x 2
          // image makes 2 + 4 = 6 items.
          data.push_back(pixel);
        }
      }
    }
    if (data.empty()) return;
    XChangeProperty(m_display, m_window, m_atoms.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
  }

  void Move(int x, int y, int width, int height) override {
    m_width = std::max(1, width);
    m_height = std::max(1, height);
    // The hints go first: they pin the smallest and largest size, and a window manager could hold
    // a resize to the old values.
    SetSizeHints(x, y);
    XMoveResizeWindow(m_display, m_window, x, y, static_cast<unsigned>(m_width),
                      static_cast<unsigned>(m_height));
  }

  void CenterWindow() override {
    // Asked anew on each call, so moved panels or monitors count. In a 1920-wide area at 0, a
    // 600-wide window goes to (1920 - 600) / 2 = 660; a 2000-wide one would go to -40 and is held
    // at 0.
    const Rect area = WorkAreaOn(m_display, PrimaryMonitorArea(m_display));
    // Centred, but a window larger than the area keeps its top-left corner on it.
    const int x = std::max(area.x, area.x + (area.width - m_width) / 2);
    const int y = std::max(area.y, area.y + (area.height - m_height) / 2);
    Move(x, y, m_width, m_height);
  }

  // The server shows a window's background the moment it maps, and keeps
  // nothing drawn on a window that is not mapped: the first frame is painted
  // into the frame pixmap, which is the window's background, before the map.
  // Until then the screen under the window would show through it.
  void Show() override {
    if (!m_mapped && !m_destroyed) {
      m_handler.OnPaint(true);
      // A handler that presented nothing leaves it black.
      FramePixmap();
    }
    if (m_splash) {
      // A user time of 0 asks the window manager not to give the window the
      // keyboard focus when it maps: the player keeps typing where they were.
      const long zero = 0;
      XChangeProperty(m_display, m_window, m_atoms.netWmUserTime, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&zero), 1);
    }
    XMapRaised(m_display, m_window);
    XFlush(m_display);
  }

  void SetToolWindow(bool tool) override {
    if (!m_mapped) {
      // Before mapping the window manager reads the property when it takes the window.
      const Atom states[] = {m_atoms.netWmStateSkipTaskbar, m_atoms.netWmStateSkipPager};
      // Replaces the whole state list; with 0 items it ends up empty, which takes both states
      // back.
      XChangeProperty(m_display, m_window, m_atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(states), tool ? 2 : 0);
      return;
    }
    // Once the window is mapped, the window manager maintains the property, and changes have to be
    // requested from it by message.
    SendState(tool ? kStateAdd : kStateRemove, m_atoms.netWmStateSkipTaskbar);
    SendState(tool ? kStateAdd : kStateRemove, m_atoms.netWmStateSkipPager);
    XFlush(m_display);
  }

  void BringToFrontOnce() override {
    if (m_mapped) {
      RaiseOnce();
    } else {
      // Raising an unmapped window would be lost on the window manager, so the wish is kept until
      // MapNotify, which carries it out once.
      m_raiseWhenMapped = true;
    }
  }

  // Kept from WM_STATE changes, so painting asks the server nothing.
  bool IsMinimized() override { return m_iconic; }

  int Width() const override { return m_width; }
  int Height() const override { return m_height; }

  bool SetTimer(unsigned timerId, unsigned periodMs) override {
    // A zero period would be due again on each pass and keep the loop spinning.
    if (periodMs == 0) return false;
    const auto period = std::chrono::milliseconds(periodMs);
    // Setting an id that already runs replaces its period and starts its wait afresh.
    m_timers[timerId] = {period, Clock::now() + period};
    return true;
  }

  void KillTimer(unsigned timerId) override { m_timers.erase(timerId); }

  // On the loop's own thread (a timer's handler) a flag is enough: the loop
  // paints before it next waits, with no wake-up through the descriptor.
  void Invalidate() override {
    if (std::this_thread::get_id() == m_loopThread.load()) {
      m_paintRequested = true;
      return;
    }
    m_paintPosted = true;
    m_wakeUp.Signal();
  }

  void Present(const PixelImage& image, int x, int y, int width, int height) override {
    if (image.data == nullptr || m_destroyed) return;
    x = std::max(0, x);
    y = std::max(0, y);
    width = std::min({width, image.width - x, m_width - x});
    height = std::min({height, image.height - y, m_height - y});
    if (width <= 0 || height <= 0) return;
    // Drawn into the frame pixmap and copied from there, so that what the
    // server paints on an exposure is a frame of the window's own: the last one
    // where the server shares the background pixmap, else the first.
    const Drawable target = FramePixmap() != None ? m_frame : m_window;
    PutPixels(m_display, m_format, target, m_gc, image, x, y, width, height, x, y);
    ShowFrame(target, x, y, width, height);
    if (*m_framesSlot != nullptr &&
        !Empty(Intersection({x, y, width, height}, (*m_framesSlot)->Area()))) {
      (*m_framesSlot)->DrawOver(target == m_frame ? m_frame : None);
    }
  }

  std::unique_ptr<IWindowFrames> CreateFrames(int x, int y, int width, int height) override {
    if (*m_framesSlot != nullptr || m_destroyed || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        width > m_width - x || height > m_height - y) {
      return nullptr;
    }
    auto frames = std::make_unique<X11Frames>(m_display, m_format, m_window,
                                              Rect{x, y, width, height}, m_framesSlot, m_wakeUp);
    if (!frames->Valid()) return nullptr;
    return frames;
  }

  int RunModal() override {
    m_ended = false;
    m_loopThread = std::this_thread::get_id();
    const int xFd = ConnectionNumber(m_display);
    while (!m_ended) {
      while (!m_ended && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        Dispatch(event);
      }
      if (m_ended) break;
      if (m_paintRequested) {
        m_paintRequested = false;
        m_handler.OnPaint(false);
        continue;  // painting may have read events into the queue
      }
      pollfd fds[2] = {{xFd, POLLIN, 0}, {m_wakeUp.get(), POLLIN, 0}};
      const int ready = poll(fds, 2, PollTimeout());
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        m_wakeUp.Drain();
        if (m_paintPosted.exchange(false)) m_handler.OnPaint(false);
      }
      FireDueTimers();
    }
    return m_result;
  }

  // Only records the result; the running callback finishes first and RunModal returns after it.
  // With several calls the last result counts.
  void EndModal(int result) override {
    m_result = result;
    m_ended = true;
  }

 private:
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
  };

  // A pixmap of the window's size and depth that holds its last frame and is
  // its background (None only when Xlib has no id left: the window is then
  // drawn on directly). A new size starts black, until the next Present.
  Pixmap FramePixmap() {
    if (m_frame != None && m_frameWidth == m_width && m_frameHeight == m_height) return m_frame;
    if (m_frame != None) XFreePixmap(m_display, m_frame);
    m_frame =
        XCreatePixmap(m_display, m_window, static_cast<unsigned>(m_width),
                      static_cast<unsigned>(m_height), static_cast<unsigned>(m_format.Depth()));
    m_frameWidth = m_width;
    m_frameHeight = m_height;
    if (m_frame == None) return None;
    XSetForeground(m_display, m_gc, m_format.Pixel(0));
    XFillRectangle(m_display, m_frame, m_gc, 0, 0, static_cast<unsigned>(m_width),
                   static_cast<unsigned>(m_height));
    XSetWindowBackgroundPixmap(m_display, m_window, m_frame);
    return m_frame;
  }

  // Copies what was drawn into the frame pixmap onto the window.
  void ShowFrame(Drawable drawn, int x, int y, int width, int height) {
    if (drawn != m_window) {
      XCopyArea(m_display, drawn, m_window, m_gc, x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), x, y);
    }
    XFlush(m_display);
  }

  void SetSizeHints(int x, int y) {
    // A fixed size, and a position the program chose (so the window manager
    // keeps it where it is centred).
    XSizeHints hints{};
    hints.flags = PPosition | USPosition | PSize | PMinSize | PMaxSize;
    hints.x = x;
    hints.y = y;
    // An equal minimum and maximum tell the window manager that the size is fixed. m_width and
    // m_height must therefore be up to date before the call.
    hints.width = hints.min_width = hints.max_width = m_width;
    hints.height = hints.min_height = hints.max_height = m_height;
    XSetWMNormalHints(m_display, m_window, &hints);
  }

  void SendState(long action, Atom state) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_window;
    event.xclient.message_type = m_atoms.netWmState;
    event.xclient.format = 32;
    event.xclient.data.l[0] = action;
    event.xclient.data.l[1] = static_cast<long>(state);
    event.xclient.data.l[3] = 1;  // from a normal application
    // The window manager listens on the root window for exactly these masks, so the message goes
    // there and not to the window it is about.
    XSendEvent(m_display, DefaultRootWindow(m_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  // "Above" and back: the window manager puts the window on top of the others
  // and then lets other windows cover it again.
  void RaiseOnce() {
    // With no window manager nobody would answer the state messages, and the plain raise below
    // does the work alone.
    if (x11::LiveWindowManager(m_display) != None) {
      SendState(kStateAdd, m_atoms.netWmStateAbove);
      SendState(kStateRemove, m_atoms.netWmStateAbove);
    }
    XRaiseWindow(m_display, m_window);
    XFlush(m_display);
  }

  int PollTimeout() const {
    // -1 lets poll sleep until the server or the eventfd wakes it.
    if (m_timers.empty()) return -1;
    auto next = Clock::time_point::max();
    for (const auto& [id, timer] : m_timers) next = std::min(next, timer.due);
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // timer is due. An overdue timer gives a negative wait, clamped to 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
  }

  void FireDueTimers() {
    // A handler may set or kill timers (or end the loop); look each id up again.
    std::vector<unsigned> due;
    const auto now = Clock::now();
    for (const auto& [id, timer] : m_timers) {
      if (timer.due <= now) due.push_back(id);
    }
    for (const unsigned id : due) {
      // An earlier handler in this round may have ended the loop; the remaining timers then stay
      // silent.
      if (m_ended) return;
      auto it = m_timers.find(id);
      if (it == m_timers.end()) continue;
      // Counted from now, not from the missed time, so a 16 ms timer that is 50 ms late fires once
      // and not three times. It is set before the callback, so a SetTimer or KillTimer made there
      // has the last word.
      it->second.due = Clock::now() + it->second.period;
      m_handler.OnTimer(id);
    }
  }

  void Dispatch(XEvent& event) {
    if (event.xany.window != m_window) return;
    switch (event.type) {
      case Expose:
        // One repaint for a run of exposures.
        if (event.xexpose.count == 0) m_handler.OnPaint(true);
        break;
      case MapNotify:
        m_mapped = true;
        if (m_raiseWhenMapped) {
          m_raiseWhenMapped = false;
          RaiseOnce();
        }
        break;
      case UnmapNotify:
        m_mapped = false;
        break;
      case DestroyNotify:
        // Destroyed by another program: the session is over, as if the
        // window had closed itself; nothing may use the window any more.
        if (event.xdestroywindow.window == m_window) {
          m_destroyed = true;
          m_mapped = false;
          if (*m_framesSlot != nullptr) (*m_framesSlot)->WindowGone();
          m_timers.clear();
          EndModal(kDestroyedResult);
        }
        break;
      case PropertyNotify:
        if (event.xproperty.atom == m_atoms.wmState) {
          const auto values =
              GetProperty(m_display, m_window, m_atoms.wmState, m_atoms.wmState, 2).Longs();
          m_iconic = !values.empty() && values[0] == IconicState;
        }
        break;
      case ClientMessage:
        if (event.xclient.message_type != m_atoms.wmProtocols) break;
        if (static_cast<Atom>(event.xclient.data.l[0]) == m_atoms.wmDeleteWindow) {
          m_handler.OnClose();
        } else if (static_cast<Atom>(event.xclient.data.l[0]) == m_atoms.netWmPing) {
          event.xclient.window = DefaultRootWindow(m_display);
          XSendEvent(m_display, event.xclient.window, False,
                     SubstructureRedirectMask | SubstructureNotifyMask, &event);
        }
        break;
      case KeyPress: {
        const unsigned key = VirtualKey(XLookupKeysym(&event.xkey, 0));
        const bool alt = (event.xkey.state & Mod1Mask) != 0;
        if (m_handler.PreTranslateKey(key, alt)) break;
        // Alt+F4 is a close request, as the system menu would make it.
        if (alt && key == kVkF4) m_handler.OnClose();
        break;
      }
      default:
        break;
    }
  }

  Display* m_display;
  Atoms m_atoms;
  IWindowHandler& m_handler;
  PixelFormat m_format;
  Window m_window = None;
  GC m_gc = nullptr;
  Pixmap m_frame = None;
  int m_frameWidth = 0;
  int m_frameHeight = 0;
  EventFd m_wakeUp;
  // The thread running RunModal, and a repaint it asked of itself.
  std::atomic<std::thread::id> m_loopThread{};
  bool m_paintRequested = false;
  // A repaint another thread asked for (the descriptor also wakes the loop
  // for events that the pictures' flush read).
  std::atomic<bool> m_paintPosted{false};
  // The window's pictures (see CreateFrames), shared with them so that either
  // side can go first.
  std::shared_ptr<X11Frames*> m_framesSlot = std::make_shared<X11Frames*>(nullptr);
  int m_width = 1;
  int m_height = 1;
  bool m_mapped = false;
  bool m_raiseWhenMapped = false;
  bool m_iconic = false;
  bool m_splash = false;
  bool m_destroyed = false;
  std::map<unsigned, Timer> m_timers;
  bool m_ended = false;
  int m_result = 0;
};

// Owns the connection its windows borrow, so the windows must be gone before it is. The first
// window settles the visual and colormap, and later ones share them.
class X11UserInterface final : public IUserInterface {
 public:
  explicit X11UserInterface(x11::DisplayPtr display)
      : m_display(std::move(display)), m_dpi(DesktopDpi(m_display.get())) {}
  ~X11UserInterface() override {
    // Runs before the members are destroyed, so the connection is still open. The screen's default
    // colormap is not ours to free, hence the flag.
    if (m_ownColormap) XFreeColormap(m_display.get(), m_colormap);
  }
  X11UserInterface(const X11UserInterface&) = delete;
  X11UserInterface& operator=(const X11UserInterface&) = delete;

  std::unique_ptr<IWindow> CreateTopLevelWindow(const WindowOptions& options,
                                                IWindowHandler& handler) override {
    Display* display = m_display.get();
    if (!m_format) ChooseVisual(display);
    auto window = std::make_unique<X11Window>(display, *m_format, m_colormap, options, handler);
    // The unusable window is destroyed on return, and the caller gets null.
    if (!window->Valid()) return nullptr;
    return window;
  }

  // Monitor and work area are asked for on each call; the dpi is the one read when the connection
  // was opened.
  MonitorInfo PrimaryMonitor() override {
    MonitorInfo info;
    info.monitor = PrimaryMonitorArea(m_display.get());
    info.workArea = WorkAreaOn(m_display.get(), info.monitor);
    info.dpi = m_dpi;
    return info;
  }

 private:
  // The screen's own visual when it is true colour, whatever its depth; else
  // a true-colour one of 24 bits (taken as is), of 32 or of any depth; else the
  // screen's colormapped visual with the nearest colours it can give.
  void ChooseVisual(Display* display) {
    const int screen = DefaultScreen(display);
    Visual* screenVisual = DefaultVisual(display, screen);
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(screenVisual);
    int count = 0;
    XVisualInfo* own = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    XVisualInfo info{};
    // Copied out before the list is freed; info.visual stays null when the server had no match,
    // and the code below tests that.
    if (own != nullptr && count > 0) info = own[0];
    if (own != nullptr) XFree(own);
    if (info.visual != nullptr && info.c_class == TrueColor) {
      m_colormap = DefaultColormap(display, screen);
      m_format.emplace(display, info, m_colormap);
      return;
    }
    // 24 bits come first because such a visual can usually take the words unconverted.
    for (const int depth : {24, 32, 30, 16, 15}) {
      XVisualInfo trueColor{};
      if (XMatchVisualInfo(display, screen, depth, TrueColor, &trueColor) == 0) continue;
      // A window whose visual differs from the root's needs a colormap made for that visual.
      // AllocNone fits, since true-colour entries are fixed.
      m_colormap =
          XCreateColormap(display, DefaultRootWindow(display), trueColor.visual, AllocNone);
      m_ownColormap = true;
      m_format.emplace(display, trueColor, m_colormap);
      return;
    }
    if (info.visual == nullptr) {
      // No description of the screen's visual: assume nothing but its depth.
      info.visual = screenVisual;
      info.depth = DefaultDepth(display, screen);
      // Any class but TrueColor would do: it sends PixelFormat to the cube, which needs no masks.
      info.c_class = StaticGray;
      // Depth 8 gives 256 entries; the cap of 12 bits gives 4096, the same limit AllocateCube
      // uses.
      info.colormap_size = 1 << std::min(info.depth, 12);
    }
    m_colormap = DefaultColormap(display, screen);
    m_format.emplace(display, info, m_colormap);
  }

  // Must stay ahead of m_dpi, whose initializer already reads from the connection.
  x11::DisplayPtr m_display;
  int m_dpi;
  std::optional<PixelFormat> m_format;
  Colormap m_colormap = None;
  bool m_ownColormap = false;
};

}  // namespace

// Null when no display can be opened. Otherwise the connection passes to the returned object,
// which closes it when destroyed.
std::unique_ptr<IUserInterface> OpenUserInterface() {
  x11::DisplayPtr display = x11::OpenDisplay();
  if (!display) return nullptr;
  return std::make_unique<X11UserInterface>(std::move(display));
}

}  // namespace platform
