// The text Windows hands the program, after its program token: the token runs
// to its closing quote when it starts with one, otherwise to the first blank;
// the blanks after it are not part of the text. This is the same text the C
// runtime hands wWinMain.
#include <windows.h>

#include "platform/CommandLine.h"

namespace platform {

std::wstring CommandLineText() {
  const wchar_t* p = GetCommandLineW();
  if (p == nullptr) return {};
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace platform
