// Holds a file open as a virus scanner does while it reads a newly written
// program: read access, shared with readers only (not with deletion or
// writing), so that no one can delete, rename or write the file meanwhile.
//
//   file_holder PATH MILLISECONDS|forever READY
//
// Creates the file READY once PATH is held, holds it for the time given (or
// until it is ended), then closes it and exits 0; exits 1 when PATH cannot be
// opened.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const HANDLE ready =
      CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  const std::wstring time = argv[2];
  Sleep(time == L"forever" ? INFINITE
                           : static_cast<DWORD>(std::wcstoul(time.c_str(), nullptr, 10)));
  CloseHandle(file);
  return 0;
}
