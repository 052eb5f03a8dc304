// A new copy on trial that starts a program of its own, and the copy that
// tries it, for the tied start's test.
//   tied_starter sleep        sleeps until ended
//   tied_starter spawn FILE   starts "tied_starter sleep" (a plain start) and
//                             writes "OWN_PID CHILD_PID" to FILE; then sleeps
//   tied_starter tie FILE     starts "tied_starter spawn FILE" tied to itself
//                             (the launcher's StartTied); then sleeps
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/ProcessLauncher.h"

namespace {

std::wstring Self() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

void WriteAtomically(const std::wstring& file, const std::string& text) {
  const std::wstring part = file + L".part";
  HANDLE out = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
  MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  const std::wstring self = L"\"" + Self() + L"\"";
  if (mode == L"spawn" && argc > 2) {
    const std::unique_ptr<platform::IChildProcess> child =
        platform::SystemProcessLauncher().Start(self + L" sleep");
    if (!child) return 1;
    WriteAtomically(argv[2],
                    std::to_string(GetCurrentProcessId()) + " " + std::to_string(child->Id()));
  } else if (mode == L"tie" && argc > 2) {
    const std::unique_ptr<platform::IChildProcess> tied =
        platform::SystemProcessLauncher().StartTied(self + L" spawn \"" + std::wstring(argv[2]) +
                                                    L"\"");
    if (!tied) return 1;
    Sleep(INFINITE);
  } else if (mode != L"sleep") {
    return 2;
  }
  Sleep(INFINITE);
  return 0;
}
