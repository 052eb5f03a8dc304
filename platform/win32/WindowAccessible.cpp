/*
 * Gives a window an accessible object for its client area, through which screen readers get a line
 * of text and a progress bar. WindowAccessibility holds one reference to a WindowAccessible,
 * stores new text or progress in it and then raises a WinEvent. A reader asks the window for the
 * object, Answer hands it over, and the reader's calls to the IAccessible methods read the stored
 * state under m_lock. A reader may keep the object longer than its owner does, so teardown first
 * takes the window handle away, then disconnects remote callers, then drops the owner's reference.
 */
#include "platform/win32/WindowAccessible.h"

// clang-format off
#include <ole2.h>
#include <oleacc.h>
// clang-format on

#include <atomic>
#include <mutex>

namespace platform {

// Interface ids by __uuidof: oleacc's IID_IAccessible is data exported by the
// DLL, which a name from the import library reaches only as its thunk.
//
// COM interfaces have no destructor: the object deletes itself in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The client object: itself (CHILDID_SELF) and the bar (kBarChild), a simple
// element with no object of its own.
class WindowAccessible final : public IAccessible {
 public:
  // Simple elements are numbered from 1, as CHILDID_SELF is 0; with a child count of 1 this is the
  // one valid id.
  static constexpr LONG kBarChild = 1;

  explicit WindowAccessible(HWND window) : m_window(window) {}

  // The object may live on in a reader's hands. With a null window the name, value, parent and
  // location calls fail, while role and child count still answer from what is stored.
  void Detach() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_window = nullptr;
  }
  void SetText(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_text = text;
  }
  // The rectangle is in client coordinates; ScreenPlace converts it when asked. Once set, m_hasBar
  // stays true, so the bar's child id remains valid from the first call on.
  void SetProgress(const RECT& place, int percent) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hasBar = true;
    m_bar = place;
    m_percent = percent;
  }
  bool HasContent() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_window != nullptr && (!m_text.empty() || m_hasBar);
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // One pointer serves all three ids, because IAccessible derives from IDispatch and that from
    // IUnknown in a single chain. The reference added here is the caller's to release.
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch)) ||
        IsEqualIID(iid, __uuidof(IAccessible))) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because m_references is gone after the delete. The decrement is
    // atomic, so just one thread sees zero.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: readers call the interface's own methods.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    // Window() copies the handle and lets go of the lock, so m_lock isn't held while the system
    // call runs.
    const HWND window = Window();
    if (window == nullptr) return E_FAIL;
    // The window's own object, as the system's proxy gives it.
    return AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch),
                                      reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *count = m_hasBar ? 1 : 0;
    return S_OK;
  }
  // CHILDID_SELF is refused here too: only the bar's id gets S_FALSE, which tells the reader to go
  // on using this object with that id.
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The bar is a simple element: no object of its own.
    return Which(child) == kBarChild ? S_FALSE : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    // Which may take m_lock itself and the mutex isn't recursive, so it has to run before the lock
    // below; the other way round would deadlock for the bar's id.
    const LONG which = Which(child);
    if (which < 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_window == nullptr) return CO_E_OBJNOTCONNECTED;
    // The bar says only its value; the line above it says what is going on.
    if (which == kBarChild || m_text.empty()) return S_FALSE;
    return Text(m_text, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    const LONG which = Which(child);
    if (which < 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_window == nullptr) return CO_E_OBJNOTCONNECTED;
    if (which != kBarChild) return S_FALSE;
    // As the system's own progress bars give it.
    return Text(std::to_wstring(m_percent) + L"%", value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return Nothing(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (role == nullptr) return E_POINTER;
    // Done before the id is checked, so that the caller finds VT_EMPTY and not garbage when the
    // call fails.
    VariantInit(role);
    const LONG which = Which(child);
    if (which < 0) return E_INVALIDARG;
    role->vt = VT_I4;
    role->lVal = which == kBarChild ? ROLE_SYSTEM_PROGRESSBAR : ROLE_SYSTEM_CLIENT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (state == nullptr) return E_POINTER;
    VariantInit(state);
    const LONG which = Which(child);
    if (which < 0) return E_INVALIDARG;
    const HWND window = Window();
    LONG bits = which == kBarChild ? STATE_SYSTEM_READONLY : 0;
    // A detached window is reported as invisible, not as an error. A bar asked about after Detach
    // thus gives read-only plus invisible.
    if (window == nullptr || !IsWindowVisible(window)) bits |= STATE_SYSTEM_INVISIBLE;
    state->vt = VT_I4;
    state->lVal = bits;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
    return Nothing(child, text);
  }
  // The topic pointer may be null, but a null file pointer is refused by Nothing.
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    if (topic != nullptr) *topic = 0;
    return Nothing(child, file);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return Nothing(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (focus == nullptr) return E_POINTER;
    VariantInit(focus);  // the window takes no focus
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (selection == nullptr) return E_POINTER;
    VariantInit(selection);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
    return Nothing(child, text);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT child) override {
    return Which(child) < 0 ? E_INVALIDARG : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
      return E_POINTER;
    *left = *top = *width = *height = 0;
    const LONG which = Which(child);
    if (which < 0) return E_INVALIDARG;
    RECT place{};
    // IAccessible wants a size where RECT has a far corner: screen edges 410 and 610 give a left
    // of 410 and a width of 200.
    if (!ScreenPlace(which, place)) return E_FAIL;
    *left = place.left;
    *top = place.top;
    *width = place.right - place.left;
    *height = place.bottom - place.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (end == nullptr) return E_POINTER;
    VariantInit(end);
    const LONG which = Which(start);
    if (which < 0) return E_INVALIDARG;
    // First and last child are the same element, as there is at most one. Other directions, and
    // any move starting from the bar, end in S_FALSE with an empty result.
    const bool toBar =
        which == CHILDID_SELF && (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD);
    std::lock_guard<std::mutex> lock(m_lock);
    if (!toBar || !m_hasBar) return S_FALSE;
    end->vt = VT_I4;
    end->lVal = kBarChild;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* hit) override {
    if (hit == nullptr) return E_POINTER;
    VariantInit(hit);
    const POINT point{x, y};
    RECT place{};
    // The bar goes first, since a point on it lies in the client area as well and would otherwise
    // be reported as the window. Before SetProgress its rectangle is empty, and PtInRect finds no
    // point in an empty one.
    for (LONG which : {kBarChild, LONG{CHILDID_SELF}}) {
      if (ScreenPlace(which, place) && PtInRect(&place, point)) {
        hit->vt = VT_I4;
        hit->lVal = which;
        return S_OK;
      }
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return Which(child) < 0 ? E_INVALIDARG : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Private, so that the object can only be destroyed through Release.
  ~WindowAccessible() = default;

  HWND Window() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_window;
  }

  // The child a reader names: CHILDID_SELF, kBarChild, or -1 for none of ours.
  LONG Which(const VARIANT& child) {
    if (child.vt != VT_I4) return -1;
    if (child.lVal == CHILDID_SELF) return CHILDID_SELF;
    std::lock_guard<std::mutex> lock(m_lock);
    // The bar's id counts as unknown until SetProgress has run, in step with a child count of 0.
    return child.lVal == kBarChild && m_hasBar ? kBarChild : -1;
  }

  // Shared answer for the text properties this object doesn't have: a null string with S_FALSE for
  // a valid id, an error for an unknown one.
  HRESULT Nothing(const VARIANT& child, BSTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    return Which(child) < 0 ? E_INVALIDARG : S_FALSE;
  }

  // The string is allocated for the caller, who must free it with SysFreeString.
  static HRESULT Text(const std::wstring& text, BSTR* out) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // Takes m_lock itself, so callers must not hold it. On success the rectangle is in screen
  // coordinates.
  bool ScreenPlace(LONG which, RECT& place) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_window == nullptr) return false;
    if (which == kBarChild) {
      place = m_bar;
    } else if (!GetClientRect(m_window, &place)) {
      return false;
    }
    // With the client area's origin at (400, 300) on screen, a bar of {10, 20, 210, 30} becomes
    // {410, 320, 610, 330}.
    POINT corners[2] = {{place.left, place.top}, {place.right, place.bottom}};
    MapWindowPoints(m_window, nullptr, corners, 2);
    place = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    return true;
  }

  // Starts at one for the creator, WindowAccessibility, which gives it back in its destructor.
  std::atomic<ULONG> m_references{1};
  std::mutex m_lock;  // what it says, against calls on other threads
  HWND m_window;
  std::wstring m_text;
  bool m_hasBar = false;
  RECT m_bar{};
  int m_percent = 0;
};
#pragma GCC diagnostic pop

WindowAccessibility::WindowAccessibility(HWND window)
    : m_window(window), m_object(new WindowAccessible(window)) {}

// The order matters: Detach comes first so that calls still arriving find no window, and Release
// comes last because CoDisconnectObject needs a living object.
WindowAccessibility::~WindowAccessibility() {
  m_object->Detach();
  // Readers' proxies get "disconnected" from now on; theirs are the last references.
  CoDisconnectObject(static_cast<IAccessible*>(m_object), 0);
  m_object->Release();
}

// The text is stored before the event goes out, because the event carries only ids: a reader
// reacting to it calls get_accName and must find the new text.
void WindowAccessibility::SetText(const std::wstring& text) {
  m_object->SetText(text);
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, m_window, OBJID_CLIENT, CHILDID_SELF);
}

// The event names the bar's child id, so the reader asks get_accValue for that element and not for
// the window.
void WindowAccessibility::SetProgress(const RECT& place, int percent) {
  m_object->SetProgress(place, percent);
  NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, m_window, OBJID_CLIENT, WindowAccessible::kBarChild);
}

// Stays silent until there is non-empty text or a bar, so it has to be called after one of the
// setters.
void WindowAccessibility::Announce() {
  // The window takes no focus (it is a splash screen), so a reader hears of it
  // as of an alert: its name, the status line.
  if (m_object->HasContent())
    NotifyWinEvent(EVENT_SYSTEM_ALERT, m_window, OBJID_CLIENT, CHILDID_SELF);
}

bool WindowAccessibility::Answer(WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The object id is a negative 32-bit number that may arrive in a 64-bit lParam without sign
  // extension, so only the low half is compared. On false, result is left untouched.
  if (static_cast<LONG>(lParam) != OBJID_CLIENT || !m_object->HasContent()) return false;
  // The result is what the window procedure must return for the message. Our own reference isn't
  // given away by this call.
  result = LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(m_object));
  return true;
}

}  // namespace platform
