// Top-level windows of the X display, top first.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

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
    if (!StackingInOneRoundTrip(display, order) && !StackingFromWindowManager(display, order))
      StackingFromTree(display, order);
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
        int opcode = 0;
        if (m_hasXRes &&
            XQueryExtension(m_display.get(), "X-Resource", &opcode, &eventBase, &errorBase) != 0) {
          m_xresOpcode = static_cast<std::uint8_t>(opcode);
        }
      }
    }
    return m_display.get();
  }

  // What the two ways below read of the root, asked at once on a bare XCB
  // connection: each tick then waits for the server once for all of it (and
  // once more to check a window manager's check window), where one Xlib call
  // after another waits once each, and each wait wakes the loop's thread.
  // False (nothing decided) when that connection cannot be had.
  bool StackingInOneRoundTrip(Display* display, std::vector<Window>& order) {
    xcb_connection_t* const c = Xcb(display);
    if (c == nullptr) return false;
    const xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    const auto check = xcb_get_property(c, 0, root, m_checkAtom, XCB_ATOM_WINDOW, 0, 1);
    const auto stacking = xcb_get_property(c, 0, root, m_stackingAtom, XCB_ATOM_WINDOW, 0, 1 << 16);
    const auto tree = xcb_query_tree(c, root);
    const auto attributes = xcb_get_window_attributes(c, root);
    // The process of every client, so that naming the windows' processes
    // needs no round trip of its own (see FillProcessIds).
    const std::optional<unsigned int> processes = AskAllClientPids(c);
    using Reply = std::unique_ptr<void, decltype(&std::free)>;
    Reply checkReply(xcb_get_property_reply(c, check, nullptr), std::free);
    Reply stackingReply(xcb_get_property_reply(c, stacking, nullptr), std::free);
    Reply treeReply(xcb_query_tree_reply(c, tree, nullptr), std::free);
    Reply attributesReply(xcb_get_window_attributes_reply(c, attributes, nullptr), std::free);
    m_prefetchedPids.reset();
    if (processes) ReadAllClientPids(c, *processes);

    // The window manager is live when its check window names itself.
    const auto* checkValue = static_cast<xcb_get_property_reply_t*>(checkReply.get());
    xcb_window_t manager = XCB_NONE;
    if (checkValue != nullptr && checkValue->format == 32 &&
        xcb_get_property_value_length(checkValue) == 4) {
      std::memcpy(&manager, xcb_get_property_value(checkValue), 4);
    }
    if (manager != XCB_NONE) {
      Reply self(
          xcb_get_property_reply(
              c, xcb_get_property(c, 0, manager, m_checkAtom, XCB_ATOM_WINDOW, 0, 1), nullptr),
          std::free);
      const auto* selfValue = static_cast<xcb_get_property_reply_t*>(self.get());
      xcb_window_t named = XCB_NONE;
      if (selfValue != nullptr && selfValue->format == 32 &&
          xcb_get_property_value_length(selfValue) == 4) {
        std::memcpy(&named, xcb_get_property_value(selfValue), 4);
      }
      if (named != manager) manager = XCB_NONE;
    }
    // The window manager's own stacking list is bottom first.
    const auto* list = static_cast<xcb_get_property_reply_t*>(stackingReply.get());
    if (manager != XCB_NONE && list != nullptr && list->type == XCB_ATOM_WINDOW) {
      const int count = list->format == 32 ? xcb_get_property_value_length(list) / 4 : 0;
      const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(list));
      for (int i = count; i-- > 0;) order.push_back(ids[i]);
      return true;
    }
    // Otherwise the root's children, as StackingFromTree reads them.
    const auto* children = static_cast<xcb_query_tree_reply_t*>(treeReply.get());
    if (children == nullptr) return true;
    const auto* attrs = static_cast<xcb_get_window_attributes_reply_t*>(attributesReply.get());
    const bool framed =
        attrs == nullptr || (attrs->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    const Atom wmState = framed ? XInternAtom(display, "WM_STATE", True) : None;
    const xcb_window_t* ids = xcb_query_tree_children(children);
    for (int i = xcb_query_tree_children_length(children); i-- > 0;) {
      const Window child = ids[i];
      const Window client = wmState == None ? None : FindClient(display, child, wmState, 3);
      order.push_back(client == None ? child : client);
    }
    return true;
  }

  // X-Resource's QueryClientIds for the process ID of every client (a client
  // pattern of 0 matches them all), sent raw: there is no XCB binding of
  // the extension here. The sequence number of the request, if sent.
  std::optional<unsigned int> AskAllClientPids(xcb_connection_t* c) const {
    if (!m_hasXRes || m_xresOpcode == 0) return std::nullopt;
    constexpr std::uint8_t kQueryClientIds = 4;
    // Header (opcode, minor, length), the number of patterns, one pattern:
    // client 0, asking for the process ID.
    std::uint32_t request[4] = {0, 1, 0, XRES_CLIENT_ID_PID_MASK};
    const std::uint8_t minor = kQueryClientIds;
    std::memcpy(reinterpret_cast<std::uint8_t*>(request) + 1, &minor, 1);
    iovec parts[3] = {};
    parts[2].iov_base = request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t protocol{};
    protocol.count = 1;
    protocol.ext = nullptr;  // the opcode below is the extension's own
    protocol.opcode = m_xresOpcode;
    protocol.isvoid = 0;
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    if (sequence == 0) return std::nullopt;
    return sequence;
  }

  // The answer: for each client its resource base and, as its value, its
  // process ID (ClientIdValue: client, mask, length in bytes, value).
  void ReadAllClientPids(xcb_connection_t* c, unsigned int sequence) {
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &error);
    std::free(error);
    if (reply == nullptr) return;
    std::unique_ptr<void, decltype(&std::free)> owned(reply, std::free);
    const auto* bytes = static_cast<const std::uint8_t*>(reply);
    std::uint32_t extraWords = 0;
    std::uint32_t count = 0;
    std::memcpy(&extraWords, bytes + 4, 4);
    std::memcpy(&count, bytes + 8, 4);
    const std::size_t end = 32 + std::size_t{extraWords} * 4;
    std::map<XID, std::uint32_t> pids;
    std::size_t at = 32;
    for (std::uint32_t i = 0; i < count && at + 12 <= end; ++i) {
      std::uint32_t client = 0;
      std::uint32_t mask = 0;
      std::uint32_t length = 0;
      std::memcpy(&client, bytes + at, 4);
      std::memcpy(&mask, bytes + at + 4, 4);
      std::memcpy(&length, bytes + at + 8, 4);
      at += 12;
      if (length > end - at) break;
      if ((mask & XRES_CLIENT_ID_PID_MASK) != 0 && length == 4) {
        std::uint32_t pid = 0;
        std::memcpy(&pid, bytes + at, 4);
        if (static_cast<std::int32_t>(pid) > 0) pids[client] = pid;
      }
      at += (std::size_t{length} + 3) / 4 * 4;
    }
    m_prefetchedPids = std::move(pids);
  }

  xcb_connection_t* Xcb(Display* display) {
    if (!m_triedXcb) {
      m_triedXcb = true;
      m_xcb.reset(xcb_connect(DisplayString(display), nullptr));
      if (xcb_connection_has_error(m_xcb.get()) != 0) {
        m_xcb.reset();
        return nullptr;
      }
      xcb_connection_t* const c = m_xcb.get();
      const auto check = xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK");
      const auto stacking = xcb_intern_atom(c, 0, 25, "_NET_CLIENT_LIST_STACKING");
      xcb_intern_atom_reply_t* checkAtom = xcb_intern_atom_reply(c, check, nullptr);
      xcb_intern_atom_reply_t* stackingAtom = xcb_intern_atom_reply(c, stacking, nullptr);
      if (checkAtom != nullptr && stackingAtom != nullptr) {
        m_checkAtom = checkAtom->atom;
        m_stackingAtom = stackingAtom->atom;
      } else {
        m_xcb.reset();
      }
      std::free(checkAtom);
      std::free(stackingAtom);
    }
    return m_xcb.get();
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
    if (m_prefetchedPids) {
      for (TopLevelWindow& window : windows) {
        const auto match = m_prefetchedPids->find(static_cast<XID>(window.id) & ~m_resourceMask);
        if (match != m_prefetchedPids->end()) window.processId = match->second;
      }
      m_prefetchedPids.reset();
    } else if (m_hasXRes && !windows.empty()) {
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

  struct XcbCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };

  x11::DisplayPtr m_display;
  std::unique_ptr<xcb_connection_t, XcbCloser> m_xcb;
  bool m_triedXcb = false;
  xcb_atom_t m_checkAtom = XCB_NONE;
  xcb_atom_t m_stackingAtom = XCB_NONE;
  bool m_hasXRes = false;
  XID m_resourceMask = 0;
  std::uint8_t m_xresOpcode = 0;
  // Every client's process by resource base, read in the same round trip as
  // the stacking order; used once by FillProcessIds.
  std::optional<std::map<XID, std::uint32_t>> m_prefetchedPids;
};

}  // namespace

IWindowList& SystemWindowList() {
  static X11WindowList list;
  return list;
}

std::unique_ptr<IWindowList> CreateWindowList() { return std::make_unique<X11WindowList>(); }

}  // namespace platform
