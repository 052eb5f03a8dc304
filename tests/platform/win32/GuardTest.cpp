// The mutex guard across real processes.
#include <gtest/gtest.h>

#include "tests/support/win32/Win32Process.h"

using namespace std::chrono_literals;
using testsupport::win32::Child;
using testsupport::win32::WaitUntil;

namespace {

std::wstring Probe(const std::wstring& arguments) {
  return L"\"" + testsupport::win32::ProgramFolder() + L"guard_probe_win32.exe\" " + arguments;
}

std::string TryOnce() {
  Child probe(Probe(L"try"));
  probe.Wait(10s);
  return probe.Output();
}

TEST(Win32InstanceGuard, SecondProcessFindsTheGuardTakenUntilTheHolderEnds) {
  {
    Child holder(Probe(L"hold"));
    ASSERT_TRUE(WaitUntil([&] { return holder.Output() == "held\n"; }, 10s)) << holder.Output();
    EXPECT_EQ(TryOnce(), "exists\n");
    holder.Kill();  // the kernel closes a killed process's handles
    ASSERT_TRUE(holder.Wait(5s).has_value());
  }
  EXPECT_EQ(TryOnce(), "created\n");
}

TEST(Win32InstanceGuard, HandedOverChildWaitsForItsParent) {
  Child parent(Probe(L"handover 500"));
  ASSERT_EQ(parent.Wait(10s), 0u);
  // The child shares the parent's output file and answers once the parent is gone.
  ASSERT_TRUE(WaitUntil([&] { return parent.Output() == "created\n"; }, 10s)) << parent.Output();
}

// The old holder hears the new copy's word, or learns that the new copy ended
// or stayed silent; in those two cases it still holds the guard, so a copy
// started afresh is turned away.
TEST(Win32InstanceGuard, HolderHearsTheTakeOverOrKeepsTheGuard) {
  const struct {
    const wchar_t* arguments;
    std::string output;
  } rows[] = {
      {L"await 20000 take", "confirmed\ntook over\n"},
      {L"await 20000 quit", "ended\nexists\n"},
      {L"await 1000 quiet", "silent\nexists\n"},
  };
  for (const auto& row : rows) {
    Child holder(Probe(row.arguments));
    ASSERT_EQ(holder.Wait(30s), 0u) << row.output;
    EXPECT_TRUE(WaitUntil([&] { return holder.Output() == row.output; }, 15s))
        << row.output << " got: " << holder.Output();
  }
}

TEST(Win32InstanceGuard, ForgedHandOverMarkIsTurnedAway) {
  Child holder(Probe(L"hold"));
  ASSERT_TRUE(WaitUntil([&] { return holder.Output() == "held\n"; }, 10s)) << holder.Output();
  // A mark naming the holder reaches a process that is not the holder's child.
  SetEnvironmentVariableW(L"DOZ_GUARD_HANDOVER", std::to_wstring(holder.pid()).c_str());
  const std::string answer = TryOnce();
  SetEnvironmentVariableW(L"DOZ_GUARD_HANDOVER", nullptr);
  EXPECT_EQ(answer, "exists\n");
}

}  // namespace
