// Started by the launcher tests: writes its whole command-line text (UTF-16,
// as received) to the file named by its first argument, and says in a second
// file whether the handle value given as its second argument is open here.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cwchar>
#include <string>

int main() {
  const wchar_t* line = GetCommandLineW();
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(line, &count);
  if (args == nullptr || count < 2) return 2;
  const std::wstring out = args[1];
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(std::wcslen(line) * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
  if (count > 2) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(args[2], nullptr, 10));
    DWORD flags = 0;
    const bool open = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    HANDLE mark = CreateFileW((out + L".handle").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    WriteFile(mark, open ? "open" : "closed", open ? 4 : 6, &written, nullptr);
    CloseHandle(mark);
  }
  LocalFree(args);
  return 0;
}
