// CreateProcessW from one command-line text.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"
#include "platform/common/Text.h"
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

std::wstring TiedStarter() {
  return L"\"" + testsupport::win32::ProgramFolder() + L"tied_starter_win32.exe\"";
}

// The process IDs a "tied_starter spawn" wrote: its own, then its child's.
std::vector<DWORD> Spawned(const std::wstring& file) {
  std::vector<DWORD> ids;
  if (!WaitUntil([&] { return !testsupport::win32::ReadFile(file).empty(); }, 60s)) return ids;
  std::istringstream text(testsupport::win32::ReadFile(file));
  for (DWORD id = 0; text >> id;) ids.push_back(id);
  return ids;
}

// Whether process `id` has ended, waiting a bound that only a process left
// running outlasts.
bool HasEnded(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

void EndProcess(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  CloseHandle(process);
}

// A tied start is the self-update's trial of a new copy: ending it ends what
// it started too, and a starter that is killed takes both along.
TEST(Win32Launcher, TiedChildEndsWithWhatItStartedAndWithItsStarter) {
  TempDir folder;
  const std::wstring first = folder / L"first";
  std::unique_ptr<platform::IChildProcess> tied =
      platform::SystemProcessLauncher().StartTied(TiedStarter() + L" spawn \"" + first + L"\"");
  ASSERT_NE(tied, nullptr);
  const std::vector<DWORD> started = Spawned(first);
  ASSERT_EQ(started.size(), 2u);
  tied->End();
  EXPECT_TRUE(HasEnded(started[1])) << "what the tied child started outlived it";
  EndProcess(started[1]);

  // The copy that tried it killed outright: its tied child goes, and so does
  // what that one started.
  const std::wstring second = folder / L"second";
  std::unique_ptr<platform::IChildProcess> starter =
      platform::SystemProcessLauncher().Start(TiedStarter() + L" tie \"" + second + L"\"");
  ASSERT_NE(starter, nullptr);
  const std::vector<DWORD> trial = Spawned(second);
  ASSERT_EQ(trial.size(), 2u);
  starter->End();
  EXPECT_TRUE(HasEnded(trial[0])) << "the tied child outlived its starter";
  EXPECT_TRUE(HasEnded(trial[1])) << "what the tied child started outlived its starter";
  for (DWORD id : trial) EndProcess(id);
}

TEST(Win32Launcher, MissingProgramIsNotStarted) {
  TempDir folder;
  EXPECT_FALSE(
      platform::SystemProcessLauncher().StartProcess(L"\"" + (folder / L"absent.exe") + L"\" x"));
  EXPECT_FALSE(platform::SystemProcessLauncher().StartProcess(L""));
}

}  // namespace
