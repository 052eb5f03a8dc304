// The real guard across real processes, and the program's second copy.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"

using namespace std::chrono_literals;
using testsupport::Child;

namespace {

std::string Probe() { return GUARD_PROBE_PATH; }

// The holder prints "held" only once it has the guard, so waiting here keeps the next process from
// taking it first. The return type is void because ASSERT macros require it.
void WaitHeld(Child& holder) {
  ASSERT_TRUE(testsupport::WaitUntil([&] { return holder.Output() == "held\n"; }, 5s));
}

TEST(InstanceGuard, SecondCopyOfTheProgramEndsAtOnceAndSilently) {
  Child holder({Probe(), "hold"});
  WaitHeld(holder);
  Child second({testsupport::ProgramPath(), "-env=TarnGameStarter,vorn,game.exe,30"});
  ASSERT_EQ(second.Wait(5s), 0);
  EXPECT_EQ(second.Output(), "");
  // Asked after the second copy has ended: its exit must not have released the holder's guard.
  Child probe({Probe(), "try"});
  probe.Wait(5s);
  EXPECT_EQ(probe.Output(), "exists\n");
}

TEST(InstanceGuard, SecondCopyEndsWhileTheFirstShowsItsWindow) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.Ok());
  // Another test may hold the per-user guard for a while: the first copy then
  // ends at once, and is started again once the guard is free.
  std::unique_ptr<Child> firstCopy;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        if (!firstCopy || !firstCopy->Running()) {
          firstCopy = std::make_unique<Child>(
              std::vector<std::string>{testsupport::ProgramPath(),
                                       "-env=TarnGameStarter,demo,absent.exe,300"},
              display.Env());
        }
        // A window shows that this copy got past the guard, so the second one is started against a
        // real holder.
        return display.FindWindowOfProcess(firstCopy->pid()) != 0;
      },
      60s));
  Child& first = *firstCopy;
  Child second({testsupport::ProgramPath(), "-env=TarnGameStarter,demo,absent.exe,300"},
               display.Env());
  ASSERT_EQ(second.Wait(5s), 0);
  EXPECT_EQ(second.Output(), "");
  EXPECT_EQ(display.FindWindowOfProcess(second.pid()), 0u);
  EXPECT_TRUE(first.Running());
}

TEST(InstanceGuard, KilledHolderLeavesNoStaleGuard) {
  {
    Child holder({Probe(), "hold"});
    WaitHeld(holder);
    // SIGKILL lets no cleanup run, so the guard has to vanish with the process. Wait makes sure
    // the holder is gone before the probe asks.
    holder.Kill(SIGKILL);
    holder.Wait(5s);
  }
  Child probe({Probe(), "try"});
  probe.Wait(5s);
  EXPECT_EQ(probe.Output(), "created\n");
}

TEST(InstanceGuard, HandedOverChildWaitsForItsParent) {
  // The parent prints nothing when all goes well, so the line comes from the child it starts.
  // "exists" would mean the child asked without waiting out the 300 ms for which the parent still
  // holds the guard.
  Child parent({Probe(), "handover", "300"});
  ASSERT_EQ(parent.Wait(5s), 0);
  // The child inherited our stdout file through the parent.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return parent.Output() == "created\n"; }, 5s))
      << parent.Output();
}

// The old holder hears the new copy's word, or learns that the new copy ended
// or stayed silent; in those two cases it still holds the guard, so a copy
// started afresh is turned away.
TEST(InstanceGuard, HolderHearsTheTakeOverOrKeepsTheGuard) {
  const struct {
    const char* mode;
    const char* waitMs;
    std::string output;
  } rows[] = {
      {"take", "20000", "confirmed\ntook over\n"},
      {"quit", "20000", "ended\nexists\n"},
      {"quiet", "1000", "silent\nexists\n"},
  };
  for (const auto& row : rows) {
    Child holder({Probe(), "await", row.waitMs, row.mode});
    ASSERT_EQ(holder.Wait(30s), 0) << row.mode;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return holder.Output() == row.output; }, 15s))
        << row.mode << ": " << holder.Output();
  }
}

TEST(InstanceGuard, ForgedHandOverMarkIsTurnedAway) {
  Child holder({Probe(), "hold"});
  WaitHeld(holder);
  // The mark names a live process that does hold the guard, but the test started this probe, not
  // the holder, so the answer must stay "exists".
  Child forged({Probe(), "try"}, {{"DOZ_GUARD_HANDOVER", std::to_string(holder.pid())}});
  forged.Wait(5s);
  EXPECT_EQ(forged.Output(), "exists\n");
}

}  // namespace
