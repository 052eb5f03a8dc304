// The top-level windows through the calls the detection was written for:
// FindWindowW and GetWindow(GW_HWNDNEXT) walk the Z-order from the top,
// GetParent tells owned and child windows apart, GetWindowTextW reads titles.
// A window handle is a value that may go stale at any time; every call on a
// stale handle fails harmlessly.
#include <windows.h>

#include "platform/WindowList.h"

namespace platform {
namespace {

HWND ToHandle(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

class Win32WindowList final : public IWindowList {
 public:
  bool Snapshot(std::vector<TopLevelWindow>& windows) override {
    windows.clear();
    // A loop in the Z-order (windows re-stacked during the walk) must not hang us.
    constexpr std::size_t kMaxWindows = 65536;
    for (HWND window = FindWindowW(nullptr, nullptr);
         window != nullptr && windows.size() < kMaxWindows;
         window = GetWindow(window, GW_HWNDNEXT)) {
      DWORD processId = 0;
      GetWindowThreadProcessId(window, &processId);
      windows.push_back({static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window)),
                         static_cast<std::uint32_t>(processId)});
    }
    return true;
  }

  bool HasOwner(WindowId window) override {
    const HWND handle = ToHandle(window);
    if (!IsWindow(handle)) return true;
    return GetParent(handle) != nullptr;
  }

  std::wstring Title(WindowId window, std::size_t maxChars) override {
    if (maxChars == 0) return {};
    std::wstring buffer(maxChars + 1, L'\0');
    const int length =
        GetWindowTextW(ToHandle(window), buffer.data(), static_cast<int>(maxChars + 1));
    buffer.resize(length > 0 ? static_cast<std::size_t>(length) : 0u);
    return buffer;
  }
};

}  // namespace

IWindowList& SystemWindowList() {
  static Win32WindowList list;
  return list;
}

std::unique_ptr<IWindowList> CreateWindowList() { return std::make_unique<Win32WindowList>(); }

}  // namespace platform
