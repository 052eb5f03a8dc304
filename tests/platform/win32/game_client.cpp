// Plays the game: a process with top-level windows, in one of two forms.
//   game_client TITLE [owned]   a top-level window titled TITLE; with "owned",
//                               a pop-up owned by it as well, above it. Says
//                               "ready" with the window handles once they exist.
//   game_client --KIND TITLE ...  as the Linux client (tests/window/game_client.cpp):
//     --window TITLE   a top-level window (shown)
//     --hidden TITLE   a top-level window that is never shown
//     --owned TITLE    a pop-up owned by the window before it (shown)
//     --child TITLE    a child window of the window before it (shown)
//   Prints the windows' handles, one a line, then "ready".
// Titles are UTF-8; it runs until ended.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

unsigned long long Number(HWND window) {
  return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window));
}

HWND MakeWindow(const std::wstring& kind, const std::wstring& title, HWND previous) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND window = nullptr;
  if (kind == L"--owned") {
    window = CreateWindowExW(0, L"DzGameClient", title.c_str(), WS_POPUP, 20, 20, 50, 50, previous,
                             nullptr, instance, nullptr);
  } else if (kind == L"--child") {
    window = CreateWindowExW(0, L"DzGameClient", title.c_str(), WS_CHILD, 5, 5, 50, 50, previous,
                             nullptr, instance, nullptr);
  } else {
    window = CreateWindowExW(0, L"DzGameClient", title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 200,
                             100, nullptr, nullptr, instance, nullptr);
  }
  if (kind != L"--hidden") ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

}  // namespace

int main() {
  // Titles come through the ANSI arguments as UTF-8 only on a UTF-8 code
  // page; read the wide command line instead.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count < 2) return 2;
  std::vector<std::wstring> args(wide + 1, wide + count);
  LocalFree(wide);

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"DzGameClient";
  RegisterClassW(&windowClass);

  if (args[0].rfind(L"--", 0) == 0) {
    HWND previous = nullptr;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      previous = MakeWindow(args[i], args[i + 1], previous);
      std::printf("%llu\n", Number(previous));
    }
    std::printf("ready\n");
  } else {
    HWND main = MakeWindow(L"--window", args[0], nullptr);
    HWND popup = nullptr;
    if (args.size() > 1 && args[1] == L"owned") {
      popup = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"owned pop-up", WS_POPUP,
                              20, 20, 50, 50, main, nullptr, windowClass.hInstance, nullptr);
      ShowWindow(popup, SW_SHOWNOACTIVATE);
    }
    std::printf("ready %llu %llu\n", Number(main), Number(popup));
  }
  std::fflush(stdout);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
