// CreateProcessW from one command-line text.
#include <gtest/gtest.h>

#include "platform/ProcessLauncher.h"
#include "platform/Text.h"
#include "tests/support/win32/Win32Process.h"

using namespace std::chrono_literals;
using testsupport::win32::TempDir;
using testsupport::win32::WaitUntil;

namespace {

std::wstring Recorder() { return testsupport::win32::ProgramFolder() + L"arg_recorder_win32.exe"; }

// The recorder writes raw UTF-16 without byte order mark or terminator, so the length comes from
// the byte count, two bytes to a character.
std::wstring ReadWide(const std::wstring& path) {
  const std::string bytes = testsupport::win32::ReadFile(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                      bytes.size() / sizeof(wchar_t));
}

TEST(Win32Launcher, TheNewProcessReceivesTheTextUnchanged) {
  TempDir folder;
  const std::wstring out = folder / L"line";
  // The doubled space, the trailing space, the escaped quote and the Hangul would not all survive
  // a launcher that split the text into arguments and joined them again. The second quoted part
  // tells the recorder where to write.
  const std::wstring line = L"\"" + Recorder() + L"\" \"" + out +
                            L"\" -env=TarnGameStarter,\uAC8C\uC784,\"a b\\\".exe\",30  tail ";
  ASSERT_TRUE(platform::SystemProcessLauncher().StartProcess(line));
  ASSERT_TRUE(WaitUntil([&] { return !ReadWide(out).empty(); }, 20s));
  EXPECT_EQ(platform::ToUtf8(ReadWide(out)), platform::ToUtf8(line));
}

TEST(Win32Launcher, NoHandleIsInherited) {
  TempDir folder;
  const std::wstring out = folder / L"line";
  // An inheritable handle with a value well above those a new process starts with.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::vector<HANDLE> events;
  for (int i = 0; i < 64; ++i) events.push_back(CreateEventW(&inheritable, TRUE, TRUE, nullptr));
  // An inherited handle has the same value in the child as in the parent, so passing the number is
  // enough for the recorder to test it.
  const auto value = reinterpret_cast<std::uintptr_t>(events.back());
  const std::wstring line = L"\"" + Recorder() + L"\" \"" + out + L"\" " + std::to_wstring(value);
  const bool started = platform::SystemProcessLauncher().StartProcess(line);
  // Inheritance happens while the process is being created, so the events must stay open until
  // StartProcess returns. They are closed before the assertion so that a failed start does not
  // leak them.
  for (HANDLE event : events) CloseHandle(event);
  ASSERT_TRUE(started);
  ASSERT_TRUE(
      WaitUntil([&] { return !testsupport::win32::ReadFile(out + L".handle").empty(); }, 20s));
  EXPECT_EQ(testsupport::win32::ReadFile(out + L".handle"), "closed");
}

TEST(Win32Launcher, MissingProgramIsNotStarted) {
  TempDir folder;
  EXPECT_FALSE(
      platform::SystemProcessLauncher().StartProcess(L"\"" + (folder / L"absent.exe") + L"\" x"));
  EXPECT_FALSE(platform::SystemProcessLauncher().StartProcess(L""));
}

}  // namespace
