// The real guard across real processes (GuardSuite.h).
#include "tests/platform/GuardSuite.h"

#include <gtest/gtest.h>

#include "tests/support/Wait.h"

namespace guardsuite {
namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

std::string TryOnce() {
  const auto probe = StartProbe("try");
  probe->Wait(60s);
  return probe->Output();
}

// The system releases a dead holder's guard: no stale guard is left.
TEST(InstanceGuard, SecondProcessFindsTheGuardTakenUntilTheHolderEnds) {
  {
    const auto holder = StartProbe("hold");
    ASSERT_TRUE(WaitUntil([&] { return holder->Output() == "held\n"; }, 60s)) << holder->Output();
    EXPECT_EQ(TryOnce(), "exists\n");
    holder->Kill();
    ASSERT_TRUE(holder->Wait(60s).has_value());
  }
  EXPECT_EQ(TryOnce(), "created\n");
}

TEST(InstanceGuard, HandedOverChildWaitsForItsParent) {
  const auto parent = StartProbe("handover 500");
  ASSERT_EQ(parent->Wait(60s), 0u);
  // The child shares the parent's output and answers once the parent is gone.
  ASSERT_TRUE(WaitUntil([&] { return parent->Output() == "created\n"; }, 60s)) << parent->Output();
}

// The old holder hears the new copy's word, or learns that the new copy ended
// or stayed silent; in those two cases it still holds the guard, so a copy
// started afresh is turned away.
TEST(InstanceGuard, HolderHearsTheTakeOverOrKeepsTheGuard) {
  const struct {
    const char* arguments;
    std::string output;
  } rows[] = {
      {"await 20000 take", "confirmed\ntook over\n"},
      {"await 20000 quit", "ended\nexists\n"},
      {"await 1000 quiet", "silent\nexists\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    const auto holder = StartProbe(row.arguments);
    ASSERT_EQ(holder->Wait(60s), 0u);
    EXPECT_TRUE(WaitUntil([&] { return holder->Output() == row.output; }, 60s)) << holder->Output();
  }
}

// A mark naming the holder reaches a process that is not the holder's child.
TEST(InstanceGuard, ForgedHandOverMarkIsTurnedAway) {
  const auto holder = StartProbe("hold");
  ASSERT_TRUE(WaitUntil([&] { return holder->Output() == "held\n"; }, 60s)) << holder->Output();
  const auto forged = StartProbe("try", std::to_string(holder->Pid()));
  forged->Wait(60s);
  EXPECT_EQ(forged->Output(), "exists\n");
}

}  // namespace
}  // namespace guardsuite
