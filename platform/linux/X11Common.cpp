/*
 * Opens display connections, keeps protocol errors from ending the process and reads window
 * properties for the rest of the X11 backend. OpenDisplay puts the error handler in place before
 * it connects, so a connection made through it is covered from its first request. GetProperty
 * copies the server's reply into a Property and frees Xlib's buffer; the window-manager check and
 * the title lookup are both built on it. A failed read comes back as a default Property, which
 * callers recognise by its None type or by an empty Longs().
 */
#include "platform/linux/X11Common.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform::x11 {
namespace {

// One diagnostic line on standard output, as the transfers write theirs:
// errors are expected (windows vanish) and must not end the process, but they
// leave a trace.
int ReportError(Display*, XErrorEvent* error) {
  std::printf("X error %u on request %u.%u, resource 0x%lx\n",
              static_cast<unsigned>(error->error_code), static_cast<unsigned>(error->request_code),
              static_cast<unsigned>(error->minor_code), error->resourceid);
  // Flushed at once, so the line is not lost in the buffer if the process ends abruptly.
  std::fflush(stdout);
  return 0;
}

}  // namespace

void InstallErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ReportError);
  });
}

DisplayPtr OpenDisplay() {
  InstallErrorHandler();
  return DisplayPtr(XOpenDisplay(nullptr));
}

std::vector<unsigned long> Property::Longs() const {
  std::vector<unsigned long> values;
  if (format != 32) return values;
  values.resize(count);
  // For format 32 GetProperty stored count * sizeof(long) bytes, so this reads exactly what data
  // holds: 4 items are 32 bytes where a long has 8.
  if (count != 0) std::memcpy(values.data(), data.data(), count * sizeof(unsigned long));
  return values;
}

Property GetProperty(Display* display, Window window, Atom property, Atom type, long maxLongs) {
  Property result;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, maxLongs, False, type, &actualType,
                         &actualFormat, &items, &remaining, &raw) != Success) {
    return result;
  }
  std::unique_ptr<unsigned char, int (*)(void*)> owned(raw, XFree);
  // A property of another type than the one asked for passes this check: Xlib reports its real
  // type with no items, so callers must compare type as well.
  if (raw == nullptr || actualType == None) return result;
  // Xlib hands out format-32 items as longs.
  const std::size_t unit = actualFormat == 32   ? sizeof(long)
                           : actualFormat == 16 ? sizeof(short)
                                                : 1;
  result.type = actualType;
  result.format = actualFormat;
  result.count = items;
  result.data.assign(raw, raw + items * unit);
  return result;
}

Window LiveWindowManager(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window root = DefaultRootWindow(display);
  const auto fromRoot = GetProperty(display, root, check, XA_WINDOW, 1).Longs();
  if (fromRoot.size() != 1 || fromRoot[0] == None) return None;
  // A window manager that died can leave the root property behind, and its window id may be gone
  // or reused. Only a window that names itself proves a live one.
  const auto fromSelf = GetProperty(display, fromRoot[0], check, XA_WINDOW, 1).Longs();
  if (fromSelf.size() != 1 || fromSelf[0] != fromRoot[0]) return None;
  return fromRoot[0];
}

std::string WindowTitleUtf8(Display* display, Window window, long maxBytes) {
  // Rounded up to whole 32-bit units: 10 bytes become 3 units, so a title may run up to 3 bytes
  // over the limit.
  const long maxLongs = (maxBytes + 3) / 4;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Property name = GetProperty(display, window, netName, utf8, maxLongs);
  if (name.type == utf8 && name.format == 8) {
    return std::string(name.data.begin(), name.data.end());
  }
  const Property legacy = GetProperty(display, window, XA_WM_NAME, AnyPropertyType, maxLongs);
  if (legacy.type == None || legacy.format != 8) return {};
  if (legacy.type == XA_STRING) {
    // ISO 8859-1 to UTF-8.
    std::string text;
    for (const unsigned char c : legacy.data) {
      if (c < 0x80) {
        text.push_back(static_cast<char>(c));
      } else {
        // 0xE9 (é) becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return text;
  }
  if (legacy.type == utf8) return std::string(legacy.data.begin(), legacy.data.end());
  // COMPOUND_TEXT and other encodings go through Xlib's converter.
  XTextProperty property{};
  std::vector<unsigned char> bytes = legacy.data;
  bytes.push_back(0);
  property.value = bytes.data();
  property.encoding = legacy.type;
  property.format = 8;
  property.nitems = legacy.count;
  char** list = nullptr;
  int listCount = 0;
  std::string text;
  // A positive result counts characters that could not be converted and still comes with a list;
  // only negative results are errors.
  if (Xutf8TextPropertyToTextList(display, &property, &list, &listCount) >= Success &&
      list != nullptr) {
    for (int i = 0; i < listCount; ++i) text += list[i];
    XFreeStringList(list);
  }
  return text;
}

}  // namespace platform::x11
