// Top-level windows of the X display, top first.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <map>

#include "platform/Text.h"
#include "platform/WindowList.h"
#include "platform/linux/X11Common.h"

namespace platform {
namespace {

using x11::GetProperty;

class X11WindowList final : public IWindowList {
 public:
  bool Snapshot(std::vector<TopLevelWindow>& windows) override {
    windows.clear();
    Display* display = Connection();
    if (display == nullptr) return false;
    std::vector<Window> order;
    if (!StackingFromWindowManager(display, order)) StackingFromTree(display, order);
    windows.reserve(order.size());
    for (const Window window : order) windows.push_back({window, 0});
    FillProcessIds(display, windows);
    return true;
  }

  bool HasOwner(WindowId window) override {
    Display* display = Connection();
    if (display == nullptr) return true;
    // One round trip: a window that has gone fails the read and counts as owned.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, static_cast<Window>(window), XA_WM_TRANSIENT_FOR, 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &remaining, &data) != Success) {
      return true;
    }
    if (data != nullptr) XFree(data);
    return type != None;
  }

  std::wstring Title(WindowId window, std::size_t maxChars) override {
    Display* display = Connection();
    if (display == nullptr) return {};
    const long maxBytes = static_cast<long>(std::min<std::size_t>(maxChars, 1 << 20) * 4);
    std::wstring title =
        FromUtf8(x11::WindowTitleUtf8(display, static_cast<Window>(window), maxBytes));
    if (title.size() > maxChars) title.resize(maxChars);
    return title;
  }

 private:
  Display* Connection() {
    if (!m_display) {
      m_display = x11::OpenDisplay();
      if (m_display) {
        int eventBase = 0;
        int errorBase = 0;
        m_hasXRes = XResQueryExtension(m_display.get(), &eventBase, &errorBase) != 0;
        int major = 0;
        int minor = 0;
        // Client IDs came with version 1.2.
        m_hasXRes = m_hasXRes && XResQueryVersion(m_display.get(), &major, &minor) != 0 &&
                    (major > 1 || (major == 1 && minor >= 2));
        // Every client's resource IDs share one mask; the rest is its base.
        int clientCount = 0;
        XResClient* clients = nullptr;
        if (m_hasXRes && XResQueryClients(m_display.get(), &clientCount, &clients) != 0 &&
            clients != nullptr) {
          if (clientCount > 0) m_resourceMask = clients[0].resource_mask;
          XFree(clients);
        }
        m_hasXRes = m_hasXRes && m_resourceMask != 0;
      }
    }
    return m_display.get();
  }

  // The window manager's own stacking list is bottom first.
  static bool StackingFromWindowManager(Display* display, std::vector<Window>& order) {
    if (x11::LiveWindowManager(display) == None) return false;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    const x11::Property list =
        GetProperty(display, DefaultRootWindow(display), stacking, XA_WINDOW);
    if (list.type != XA_WINDOW) return false;
    const auto ids = list.Longs();
    order.assign(ids.rbegin(), ids.rend());
    return true;
  }

  // Without a window manager (or one that keeps no list) the root's children
  // are the top-level windows; XQueryTree gives them bottom first. A window
  // manager's frame is followed down to the client window it holds.
  static void StackingFromTree(Display* display, std::vector<Window>& order) {
    const Window root = DefaultRootWindow(display);
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    // Following frames costs two round trips per window. Only a client that
    // redirects the root's structure requests (a window manager) makes frames;
    // with none, every child of the root is a client window already, and the
    // WM_STATE atom says nothing because any client may have interned it.
    XWindowAttributes rootAttributes{};
    const bool framed = XGetWindowAttributes(display, root, &rootAttributes) == 0 ||
                        (rootAttributes.all_event_masks & SubstructureRedirectMask) != 0;
    const Atom wmState = framed ? XInternAtom(display, "WM_STATE", True) : None;
    for (unsigned int i = count; i-- > 0;) {
      Window client = wmState == None ? None : FindClient(display, children[i], wmState, 3);
      order.push_back(client == None ? children[i] : client);
    }
  }

  static Window FindClient(Display* display, Window window, Atom wmState, int depth) {
    if (GetProperty(display, window, wmState, AnyPropertyType, 1).type != None) return window;
    if (depth == 0) return None;
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) return None;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned int i = count; i-- > 0;) {
      const Window client = FindClient(display, children[i], wmState, depth - 1);
      if (client != None) return client;
    }
    return None;
  }

  // One X-Resource request names the process of every client that owns one of
  // the windows; the answers come per client, keyed by the client's resource
  // base, which is the window's ID without the resource mask.
  void FillProcessIds(Display* display, std::vector<TopLevelWindow>& windows) {
    if (m_hasXRes && !windows.empty()) {
      std::vector<XResClientIdSpec> queries(windows.size());
      for (std::size_t i = 0; i < windows.size(); ++i) {
        queries[i].client = static_cast<XID>(windows[i].id);
        queries[i].mask = XRES_CLIENT_ID_PID_MASK;
      }
      long valueCount = 0;
      XResClientIdValue* values = nullptr;
      if (XResQueryClientIds(display, static_cast<long>(queries.size()), queries.data(),
                             &valueCount, &values) == Success) {
        std::map<XID, std::uint32_t> pidByBase;
        for (long i = 0; i < valueCount; ++i) {
          // Each answer repeats the client it is about, then its value.
          const auto& [answeredFor, length, value] = values[i];
          const pid_t pid = XResGetClientPid(&values[i]);
          if (pid > 0) pidByBase[answeredFor.client] = static_cast<std::uint32_t>(pid);
        }
        XResClientIdsDestroy(valueCount, values);
        for (TopLevelWindow& window : windows) {
          const auto match = pidByBase.find(static_cast<XID>(window.id) & ~m_resourceMask);
          if (match != pidByBase.end()) window.processId = match->second;
        }
      }
    }
    // A client on another host, or a server without X-Resource: the window's own
    // word for its process.
    const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    for (TopLevelWindow& window : windows) {
      if (window.processId != 0) continue;
      const auto pid =
          GetProperty(display, static_cast<Window>(window.id), netPid, XA_CARDINAL, 1).Longs();
      if (pid.size() == 1) window.processId = static_cast<std::uint32_t>(pid[0]);
    }
  }

  x11::DisplayPtr m_display;
  bool m_hasXRes = false;
  XID m_resourceMask = 0;
};

}  // namespace

IWindowList& SystemWindowList() {
  static X11WindowList list;
  return list;
}

std::unique_ptr<IWindowList> CreateWindowList() { return std::make_unique<X11WindowList>(); }

}  // namespace platform
