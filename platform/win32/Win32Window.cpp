// Windows, timers and the modal loop on user32. The window is a borderless
// pop-up; close requests (WM_CLOSE, Alt+F4 through the system menu) go to the
// handler and never close it by themselves; keys reach the handler before any
// default handling, so Enter and Escape do nothing unless it says so.
//
// Invalidate posts one private message (coalesced by a flag), so other threads
// never touch the window; painting happens on the UI thread.
#include <windows.h>
// clang-format off
#include <commctrl.h>
#include <objbase.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Drawing.h"
#include "platform/Window.h"
#include "platform/common/Text.h"
#include "platform/win32/WindowAccessible.h"

namespace platform {
namespace {

// Creates a top-level window, feeds its messages to an IWindowHandler and copies finished pixels
// onto it. Procedure finds the Win32Window through the pointer stored in the window's user data,
// and Handle turns paint, timer and close messages into handler calls. RunModal pumps the thread's
// messages, offering key presses to the handler first, until EndModal sets the flag it watches.
// Invalidate only asks for a paint; the handler's OnPaint then runs from the message loop, and
// Present is what draws. OpenUserInterface is the entry point and its factory returns null when a
// window cannot be created.
constexpr UINT kInvalidateMessage = WM_APP + 1;

// Right and bottom edges are exclusive, so plain differences give the size: top 40 and bottom 1080
// make a height of 1040.
MonitorArea AreaOf(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// The density of `monitor` as a per-monitor aware program sees it: from
// GetDpiForMonitor (shcore, Windows 8.1 and later), else the system's, which
// is all a system-aware program has on older systems. Never below 96.
int MonitorDpi(HMONITOR monitor) {
  using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const GetDpiForMonitorCall getDpiForMonitor = []() -> GetDpiForMonitorCall {
    // From the system's folder only; the library stays loaded for the process.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shcore == nullptr) return nullptr;
    return reinterpret_cast<GetDpiForMonitorCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI: the scale the user chose
  UINT dpiX = 0;
  UINT dpiY = 0;
  if (monitor != nullptr && getDpiForMonitor != nullptr &&
      SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY)) && dpiY > 0) {
    return std::max(96, static_cast<int>(dpiY));
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return std::max(96, dpi);
}

// `monitor`'s areas and density; null: the screen as the system metrics give it.
MonitorInfo InfoOf(HMONITOR monitor) {
  MonitorInfo result;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    result.monitor = AreaOf(info.rcMonitor);
    result.workArea = AreaOf(info.rcWork);
  } else {
    result.monitor = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT work{};
    result.workArea =
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) ? AreaOf(work) : result.monitor;
  }
  result.dpi = MonitorDpi(monitor);
  return result;
}

// The window is centred on the primary monitor, so it is sized for that one.
MonitorInfo PrimaryMonitorInfo() {
  return InfoOf(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

class Win32Window final : public IWindow {
 public:
  Win32Window(const WindowOptions& options, IWindowHandler& handler)
      : m_handler(handler),
        // The window's accessible object lives in this thread's apartment.
        m_com(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const std::wstring className = FromUtf8(options.className);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32Window::Procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.lpszClassName = className.c_str();
    RegisterClassExW(&windowClass);  // fails harmlessly when already registered
    DWORD style = options.undecorated ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    style |= WS_CLIPCHILDREN;
    DWORD exStyle = options.skipTaskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    m_window = CreateWindowExW(exStyle, className.c_str(), options.title.c_str(), style,
                               CW_USEDEFAULT, CW_USEDEFAULT, options.width, options.height, nullptr,
                               nullptr, instance, this);
    m_noActivate = options.splash;
    if (m_window != nullptr) {
      HDC screen = GetDC(nullptr);
      SetScreenPixelsPerInch(GetDeviceCaps(screen, LOGPIXELSY));
      ReleaseDC(nullptr, screen);
      m_accessibility = std::make_unique<WindowAccessibility>(m_window);
    }
  }
  ~Win32Window() override {
    for (HICON icon : m_icons) DestroyIcon(icon);
    m_accessibility.reset();
    if (m_window != nullptr) {
      SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
      DestroyWindow(m_window);
    }
    if (SUCCEEDED(m_com)) CoUninitialize();
  }
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  bool Created() const { return m_window != nullptr; }

  void SetTitle(const std::wstring& title) override { SetWindowTextW(m_window, title.c_str()); }

  // The large icon is the image nearest the system's icon size, the small one
  // the image nearest its small-icon size (of two as near, the larger): one
  // image serves as both.
  void SetIcon(const std::vector<PixelImage>& images) override {
    const auto nearest = [&images](int size) {
      const PixelImage* best = nullptr;
      for (const PixelImage& image : images) {
        if (image.data == nullptr || image.width <= 0 || image.height <= 0) continue;
        const int distance = std::abs(image.width - size);
        const int bestDistance = best != nullptr ? std::abs(best->width - size) : 0;
        if (best == nullptr || distance < bestDistance ||
            (distance == bestDistance && image.width > best->width)) {
          best = &image;
        }
      }
      return best;
    };
    const std::pair<WPARAM, const PixelImage*> uses[] = {
        {ICON_BIG, nearest(GetSystemMetrics(SM_CXICON))},
        {ICON_SMALL, nearest(GetSystemMetrics(SM_CXSMICON))}};
    for (const auto& [kind, image] : uses) {
      if (image == nullptr) continue;
      HICON icon = MakeIcon(*image);
      if (icon == nullptr) continue;
      m_icons.push_back(icon);
      SendMessageW(m_window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    }
  }

  void Move(int x, int y, int width, int height) override {
    SetWindowPos(m_window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // On the work area of the primary monitor (the screen without the task
  // bar); a window larger than the area keeps its top-left corner on it.
  void CenterWindow() override {
    const MonitorArea work = PrimaryMonitorInfo().workArea;
    // A 400-wide window on a 1920-wide area gets an offset of 760; a 2000-wide one would get -40,
    // which is raised to 0.
    const int x = work.x + std::max(0, (work.width - Width()) / 2);
    const int y = work.y + std::max(0, (work.height - Height()) / 2);
    SetWindowPos(m_window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Show() override {
    ShowWindow(m_window, m_noActivate ? SW_SHOWNOACTIVATE : SW_SHOW);
    UpdateWindow(m_window);
    m_accessibility->Announce();
  }

  void SetAccessibleText(const std::wstring& text) override { m_accessibility->SetText(text); }
  void SetAccessibleProgress(int x, int y, int width, int height, int percent) override {
    m_accessibility->SetProgress(RECT{x, y, x + width, y + height}, percent);
  }

  void SetToolWindow(bool tool) override {
    LONG_PTR exStyle = GetWindowLongPtrW(m_window, GWL_EXSTYLE);
    // The two styles are swapped as a pair, so the window never carries both.
    exStyle = tool ? (exStyle | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)
                   : (exStyle | WS_EX_APPWINDOW) & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW);
    SetWindowLongPtrW(m_window, GWL_EXSTYLE, exStyle);
    // Windows caches frame data; SWP_FRAMECHANGED makes it apply the new style, while position,
    // size and order stay as they are.
    SetWindowPos(m_window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

  // Topmost for a moment lifts it above every other window; it does not stay so.
  void BringToFrontOnce() override {
    // A window that must not take focus is raised without activation and skips the foreground call
    // below.
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | (m_noActivate ? SWP_NOACTIVATE : 0);
    SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, flags);
    SetWindowPos(m_window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
    if (!m_noActivate) SetForegroundWindow(m_window);
  }

  bool IsMinimized() override { return IsIconic(m_window) != 0; }

  // The outer size including any frame, the same measure that Move sets and CenterWindow uses.
  int Width() const override {
    RECT r{};
    GetWindowRect(m_window, &r);
    return r.right - r.left;
  }
  int Height() const override {
    RECT r{};
    GetWindowRect(m_window, &r);
    return r.bottom - r.top;
  }

  bool SetTimer(unsigned timerId, unsigned periodMs) override {
    // Windows would turn a zero period into its shortest one, so zero is refused here instead.
    if (periodMs == 0) return false;
    // With no callback the ticks arrive as WM_TIMER and reach OnTimer; setting an id again
    // replaces its timer.
    return ::SetTimer(m_window, timerId, periodMs, nullptr) != 0;
  }
  void KillTimer(unsigned timerId) override { ::KillTimer(m_window, timerId); }

  void Invalidate() override {
    // Only the caller that flips the flag from false posts, so many requests before the next paint
    // cost one message.
    if (!m_invalidatePending.exchange(true)) PostMessageW(m_window, kInvalidateMessage, 0, 0);
  }

  // The rows of the rectangle alone are handed over as the DIB, so the source
  // starts at its row 0 whichever corner GDI counts a top-down DIB's rows from
  // (StretchDIBits counts a partial source from the bottom).
  // No CreateFrames here (the contract's null): the animation's frames are
  // composed and presented on the UI thread, one posted repaint each. Memory
  // bitmaps per frame with a BitBlt from the animation's own device context
  // would be the same idea as the X11 pixmaps.

  void Present(const PixelImage& image, int x, int y, int width, int height) override {
    // The rectangle must lie inside the image. The right edge is tested against the stride, in
    // pixels of 4 bytes, because that is the row width given to GDI below.
    if (image.data == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        y + height > image.height || x + width > image.stride / 4) {
      return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    // The full stride rather than the picture's width, so that GDI steps correctly over padded
    // rows.
    info.bmiHeader.biWidth = image.stride / 4;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const std::uint8_t* rows = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
    HDC dc = GetDC(m_window);
    if (dc == nullptr) return;
    StretchDIBits(dc, x, y, width, height, x, 0, width, height, rows, &info, DIB_RGB_COLORS,
                  SRCCOPY);
    ReleaseDC(m_window, dc);
  }

  int RunModal() override {
    // Cleared on entry, so an EndModal made before the loop starts has no effect.
    m_ended = false;
    MSG message{};
    while (!m_ended) {
      // No window filter: messages of the thread's other windows are pumped here too.
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got <= 0) {
        // WM_QUIT has been taken off the queue at this point, so it is posted again or an
        // enclosing loop would not see it. A GetMessageW error also returns -1, without reposting.
        if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
        return -1;
      }
      if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) &&
          (message.hwnd == m_window || IsChild(m_window, message.hwnd))) {
        // Bit 29 of lParam is set when Alt was down during the key press.
        const bool alt = (message.lParam & (1 << 29)) != 0;
        // A key the handler takes is neither translated nor dispatched, so it produces no WM_CHAR
        // either.
        if (m_handler.PreTranslateKey(static_cast<unsigned>(message.wParam), alt)) continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      // Dispatching may have destroyed the window; without this test the loop could wait for an
      // EndModal that no longer comes.
      if (!IsWindow(m_window)) return -1;
    }
    return m_result;
  }

  void EndModal(int result) override {
    m_result = result;
    m_ended = true;
    // The empty message wakes GetMessageW, which could otherwise block with m_ended already set.
    PostMessageW(m_window, WM_NULL, 0, 0);
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_NCCREATE find no pointer and get default handling.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(window, message, wParam, lParam);
  }

  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        m_handler.OnPaint(true);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;  // the whole window is painted by OnPaint
      case kInvalidateMessage:
        m_invalidatePending = false;
        m_handler.OnPaint(false);
        return 0;
      case WM_TIMER:
        m_handler.OnTimer(static_cast<unsigned>(wParam));
        return 0;
      case WM_CLOSE:
        m_handler.OnClose();
        return 0;
      case WM_MOUSEACTIVATE:
        if (m_noActivate) return MA_NOACTIVATE;
        break;
      case WM_DPICHANGED: {
        // Per-monitor aware: the system stretches nothing; the handler lays
        // the window out for the new density, at the place suggested.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        if (suggested == nullptr) return 0;
        MonitorInfo monitor = InfoOf(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST));
        monitor.dpi = std::max(96, static_cast<int>(HIWORD(wParam)));
        m_handler.OnDpiChanged(monitor, AreaOf(*suggested));
        return 0;
      }
      case WM_GETOBJECT: {
        LRESULT answer = 0;
        if (m_accessibility && m_accessibility->Answer(wParam, lParam, answer)) return answer;
        break;
      }
      default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static HICON MakeIcon(const PixelImage& image) {
    if (image.data == nullptr || image.width <= 0 || image.height <= 0) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    // A negative height makes the rows run top-down, like those of the source image.
    header.bV5Height = -image.height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr) return nullptr;
    for (int y = 0; y < image.height; ++y) {
      // Copied row by row because the source stride may be wider; the target's rows are exactly
      // width * 4 bytes, as 32-bit rows need no padding.
      std::memcpy(
          static_cast<std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(y) * image.width * 4,
          image.data + static_cast<std::ptrdiff_t>(y) * image.stride,
          static_cast<std::size_t>(image.width) * 4);
    }
    HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so the originals are deleted whether or not it
    // succeeded.
    DeleteObject(mask);
    DeleteObject(colour);
    return icon;
  }

  IWindowHandler& m_handler;
  HRESULT m_com;
  HWND m_window = nullptr;
  std::unique_ptr<WindowAccessibility> m_accessibility;
  bool m_noActivate = false;
  bool m_ended = false;
  int m_result = 0;
  // Atomic because Invalidate may set it from another thread while the UI thread clears it.
  std::atomic<bool> m_invalidatePending{false};
  std::vector<HICON> m_icons;
};

class Win32UserInterface final : public IUserInterface {
 public:
  std::unique_ptr<IWindow> CreateTopLevelWindow(const WindowOptions& options,
                                                IWindowHandler& handler) override {
    auto window = std::make_unique<Win32Window>(options, handler);
    if (!window->Created()) return nullptr;
    return window;
  }
  MonitorInfo PrimaryMonitor() override { return PrimaryMonitorInfo(); }
};

}  // namespace

std::unique_ptr<IUserInterface> OpenUserInterface() {
  // The common controls of the manifest's version 6, as start-up initialises them.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  return std::make_unique<Win32UserInterface>();
}

}  // namespace platform
