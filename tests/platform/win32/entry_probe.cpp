// Started by the command-line tests through the program's own entry point:
// writes the command-line text the program reads (UTF-16, as read) to the file
// "text" beside itself, so that its command line carries nothing but the case.
#include <windows.h>

#include <string>

#include "platform/CommandLine.h"
#include "platform/Entry.h"

int ProgramMain() {
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return 2;
  self.resize(length);
  const std::wstring out = self.substr(0, self.rfind(L'\\') + 1) + L"text";
  const std::wstring text = platform::CommandLineText();
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                            &written, nullptr);
  CloseHandle(file);
  return ok ? 0 : 1;
}
