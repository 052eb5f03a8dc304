// Plays the game for the window-list tests: a process with top-level windows.
//   game_client TITLE [owned]   a top-level window titled TITLE (UTF-8); with
//                               "owned", a pop-up owned by it as well, above it
// Says "ready" with its window handles once they exist, then runs until ended.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring Wide(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The title comes through the ANSI arguments as UTF-8 only on a UTF-8 code
  // page; read the wide command line instead.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::wstring title = wide != nullptr && count > 1 ? wide[1] : Wide(argv[1]);
  const bool owned = argc > 2 && std::strcmp(argv[2], "owned") == 0;

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"DzGameClient";
  RegisterClassW(&windowClass);
  HWND main = CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 10,
                              10, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  ShowWindow(main, SW_SHOWNOACTIVATE);
  HWND popup = nullptr;
  if (owned) {
    popup = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"owned pop-up", WS_POPUP, 20,
                            20, 50, 50, main, nullptr, windowClass.hInstance, nullptr);
    ShowWindow(popup, SW_SHOWNOACTIVATE);
  }
  std::printf("ready %llu %llu\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(main)),
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(popup)));
  std::fflush(stdout);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
