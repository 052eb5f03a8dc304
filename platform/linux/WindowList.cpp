// Top-level windows of the X display, top first.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/WindowList.h"
#include "platform/common/Text.h"
#include "platform/linux/X11Common.h"

namespace platform {
namespace {

using x11::GetProperty;

class X11WindowList final : public IWindowList {
 public:
  bool Snapshot(std::vector<TopLevelWindow>& windows) override {
    windows.clear();
    if (!Connect()) return false;
    std::vector<Window> order;
    std::map<XID, std::uint32_t> pids;
    ReadStacking(order, pids);
    windows.reserve(order.size());
    for (const Window window : order) windows.push_back({window, 0});
    FillProcessIds(pids, windows);
    return true;
  }

  bool HasOwner(WindowId window) override {
    if (!Connect()) return true;
    // One round trip: a window that has gone fails the read and counts as owned.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display.get(), static_cast<Window>(window), XA_WM_TRANSIENT_FOR, 0, 1,
                           False, XA_WINDOW, &type, &format, &items, &remaining,
                           &data) != Success) {
      return true;
    }
    if (data != nullptr) XFree(data);
    return type != None;
  }

  std::wstring Title(WindowId window, std::size_t maxChars) override {
    if (!Connect()) return {};
    const long maxBytes = static_cast<long>(std::min<std::size_t>(maxChars, 1 << 20) * 4);
    std::wstring title =
        FromUtf8(x11::WindowTitleUtf8(m_display.get(), static_cast<Window>(window), maxBytes));
    if (title.size() > maxChars) title.resize(maxChars);
    return title;
  }

 private:
  using Reply = std::unique_ptr<void, decltype(&std::free)>;

  // The display (opened on first use), its XCB side for the questions asked
  // all at once, the atoms those need and what X-Resource offers. False when
  // there is no display.
  bool Connect() {
    if (m_xcb != nullptr) return true;
    m_display = x11::OpenDisplay();
    if (!m_display) return false;
    xcb_connection_t* const c = XGetXCBConnection(m_display.get());
    const auto check = xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK");
    const auto stacking = xcb_intern_atom(c, 0, 25, "_NET_CLIENT_LIST_STACKING");
    const auto wmPid = xcb_intern_atom(c, 0, 11, "_NET_WM_PID");
    Reply checkAtom(xcb_intern_atom_reply(c, check, nullptr), std::free);
    Reply stackingAtom(xcb_intern_atom_reply(c, stacking, nullptr), std::free);
    Reply wmPidAtom(xcb_intern_atom_reply(c, wmPid, nullptr), std::free);
    if (checkAtom == nullptr || stackingAtom == nullptr || wmPidAtom == nullptr) {
      m_display.reset();
      return false;
    }
    m_checkAtom = static_cast<xcb_intern_atom_reply_t*>(checkAtom.get())->atom;
    m_stackingAtom = static_cast<xcb_intern_atom_reply_t*>(stackingAtom.get())->atom;
    m_wmPidAtom = static_cast<xcb_intern_atom_reply_t*>(wmPidAtom.get())->atom;
    m_resourceMask = ClientResourceMask(c);
    m_xcb = c;
    return true;
  }

  // The mask that every client's resource IDs share (the rest is the
  // client's base), or 0 when the server's X-Resource cannot name clients'
  // processes (that came with version 1.2).
  static std::uint32_t ClientResourceMask(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_res_id);
    if (extension == nullptr || extension->present == 0) return 0;
    Reply version(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr),
                  std::free);
    const auto* v = static_cast<xcb_res_query_version_reply_t*>(version.get());
    if (v == nullptr || (v->server_major < 1 || (v->server_major == 1 && v->server_minor < 2)))
      return 0;
    Reply clients(xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr), std::free);
    const auto* list = static_cast<xcb_res_query_clients_reply_t*>(clients.get());
    if (list == nullptr || xcb_res_query_clients_clients_length(list) == 0) return 0;
    return xcb_res_query_clients_clients(list)[0].resource_mask;
  }

  // The top-level windows, top first, and the process of every client by its
  // resource base, asked at once: each tick then waits for the server once for
  // all of it (and once more to check a window manager's check window), where
  // one question after another waits once each, and each wait wakes the
  // loop's thread.
  void ReadStacking(std::vector<Window>& order, std::map<XID, std::uint32_t>& pids) {
    xcb_connection_t* const c = m_xcb;
    const xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(m_display.get()));
    const auto check = xcb_get_property(c, 0, root, m_checkAtom, XCB_ATOM_WINDOW, 0, 1);
    const auto stacking = xcb_get_property(c, 0, root, m_stackingAtom, XCB_ATOM_WINDOW, 0, 1 << 16);
    const auto tree = xcb_query_tree(c, root);
    const auto attributes = xcb_get_window_attributes(c, root);
    // Client 0 stands for every client. (A request of an extension the
    // server lacks would close the connection.)
    const xcb_res_client_id_spec_t everyClient{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const std::optional<xcb_res_query_client_ids_cookie_t> processes =
        m_resourceMask != 0 ? std::optional(xcb_res_query_client_ids(c, 1, &everyClient))
                            : std::nullopt;
    Reply checkReply(xcb_get_property_reply(c, check, nullptr), std::free);
    Reply stackingReply(xcb_get_property_reply(c, stacking, nullptr), std::free);
    Reply treeReply(xcb_query_tree_reply(c, tree, nullptr), std::free);
    Reply attributesReply(xcb_get_window_attributes_reply(c, attributes, nullptr), std::free);
    if (processes) ReadClientPids(xcb_res_query_client_ids_reply(c, *processes, nullptr), pids);

    // The window manager is live when its check window names itself.
    xcb_window_t manager = WindowValue(checkReply.get());
    if (manager != XCB_NONE) {
      Reply self(
          xcb_get_property_reply(
              c, xcb_get_property(c, 0, manager, m_checkAtom, XCB_ATOM_WINDOW, 0, 1), nullptr),
          std::free);
      if (WindowValue(self.get()) != manager) manager = XCB_NONE;
    }
    // The window manager's own stacking list is bottom first.
    const auto* list = static_cast<xcb_get_property_reply_t*>(stackingReply.get());
    if (manager != XCB_NONE && list != nullptr && list->type == XCB_ATOM_WINDOW) {
      const int count = list->format == 32 ? xcb_get_property_value_length(list) / 4 : 0;
      const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(list));
      for (int i = count; i-- > 0;) order.push_back(ids[i]);
      return;
    }
    // Without a window manager (or one that keeps no list) the root's children
    // are the top-level windows, bottom first. A window manager's frame is
    // followed down to the client window it holds; that costs two round trips
    // per window, and only a client that redirects the root's structure
    // requests (a window manager) makes frames. With none, every child of the
    // root is a client window already, and the WM_STATE atom says nothing
    // because any client may have interned it.
    const auto* children = static_cast<xcb_query_tree_reply_t*>(treeReply.get());
    if (children == nullptr) return;
    const auto* attrs = static_cast<xcb_get_window_attributes_reply_t*>(attributesReply.get());
    const bool framed =
        attrs == nullptr || (attrs->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    const Atom wmState = framed ? XInternAtom(m_display.get(), "WM_STATE", True) : None;
    const xcb_window_t* ids = xcb_query_tree_children(children);
    for (int i = xcb_query_tree_children_length(children); i-- > 0;) {
      const Window child = ids[i];
      const Window client = wmState == None ? None : FindClient(child, wmState, 3);
      order.push_back(client == None ? child : client);
    }
  }

  // The one window a format-32 WINDOW property holds, else None.
  static xcb_window_t WindowValue(const void* reply) {
    const auto* value = static_cast<const xcb_get_property_reply_t*>(reply);
    xcb_window_t window = XCB_NONE;
    if (value != nullptr && value->format == 32 && xcb_get_property_value_length(value) == 4) {
      std::memcpy(&window, xcb_get_property_value(value), 4);
    }
    return window;
  }

  // For each client its resource base and, as its value, its process ID.
  static void ReadClientPids(xcb_res_query_client_ids_reply_t* reply,
                             std::map<XID, std::uint32_t>& pids) {
    Reply owned(reply, std::free);
    if (reply == nullptr) return;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
      const xcb_res_client_id_value_t* value = it.data;
      // What the answer is about: which client, and which of its ids.
      const xcb_res_client_id_spec_t& about = value->spec;
      if ((about.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
          xcb_res_client_id_value_value_length(value) != 1) {
        continue;
      }
      const std::uint32_t pid = xcb_res_client_id_value_value(value)[0];
      if (static_cast<std::int32_t>(pid) > 0) pids[about.client] = pid;
    }
  }

  Window FindClient(Window window, Atom wmState, int depth) {
    Display* const display = m_display.get();
    if (GetProperty(display, window, wmState, AnyPropertyType, 1).type != None) return window;
    if (depth == 0) return None;
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) return None;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned int i = count; i-- > 0;) {
      const Window client = FindClient(children[i], wmState, depth - 1);
      if (client != None) return client;
    }
    return None;
  }

  // A window's process is its client's, found by the window's ID without the
  // resource mask; a client on another host, or a server without X-Resource,
  // leaves the window's own word for its process.
  void FillProcessIds(const std::map<XID, std::uint32_t>& pids,
                      std::vector<TopLevelWindow>& windows) {
    for (TopLevelWindow& window : windows) {
      const auto match = pids.find(static_cast<XID>(window.id) & ~XID{m_resourceMask});
      if (match != pids.end()) window.processId = match->second;
    }
    for (TopLevelWindow& window : windows) {
      if (window.processId != 0) continue;
      const auto pid =
          GetProperty(m_display.get(), static_cast<Window>(window.id), m_wmPidAtom, XA_CARDINAL, 1)
              .Longs();
      if (pid.size() == 1) window.processId = static_cast<std::uint32_t>(pid[0]);
    }
  }

  x11::DisplayPtr m_display;
  // The display's own XCB connection, set once everything below is known.
  xcb_connection_t* m_xcb = nullptr;
  xcb_atom_t m_checkAtom = XCB_NONE;
  xcb_atom_t m_stackingAtom = XCB_NONE;
  xcb_atom_t m_wmPidAtom = XCB_NONE;
  std::uint32_t m_resourceMask = 0;
};

}  // namespace

IWindowList& SystemWindowList() {
  static X11WindowList list;
  return list;
}

std::unique_ptr<IWindowList> CreateWindowList() { return std::make_unique<X11WindowList>(); }

}  // namespace platform
