#include "tests/log/RecordingLog.h"
#include "window/LoadingTick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FakeClock final : public platform::IClock {
 public:
  std::uint32_t GetTickCount() override { return 0; }
  void Sleep(std::uint32_t) override {}
  std::int64_t Time64() override { return m_now; }
  std::int64_t m_now = 1'700'000'000;
};

// Records what the tick asks of the window, in order.
class FakeTarget final : public ILoadingTickTarget {
 public:
  void SetBarPosition(int position) override {
    m_calls.push_back("bar " + std::to_string(position));
  }
  bool GameWindowShown() override {
    m_calls.push_back("detect");
    return m_gamePresent;
  }
  void HideAnimation() override { m_calls.push_back("hide"); }
  void KillTimer(unsigned timerId) override {
    m_calls.push_back("kill " + std::to_string(timerId));
  }
  void EndDialog(int result) override {
    m_calls.push_back("end " + std::to_string(result));
    // Counted apart from m_calls so that the tests can tell closing once from closing repeatedly.
    ++m_ends;
  }
  std::vector<std::string> m_calls;
  bool m_gamePresent = false;
  int m_ends = 0;
};

struct Fixture {
  FakeClock clock;
  FakeTarget target;
  RecordingLog log;
  // Must stay below clock, target and log: members are initialised in declaration order, and the
  // tick is built from those three.
  CLoadingTick tick{clock, target, log};
  explicit Fixture(std::int32_t timeout) {
    tick.m_timeout = timeout;
    tick.Start();
  }
  // One timer message a second later than the last.
  void Tick() {
    // The clock moves before the message, so the first tick already sees one second elapsed; with
    // a time-out of 1 the window stays at 1 s and closes at 2 s, on tick 2.
    clock.m_now += 1;
    tick.OnTimer(CLoadingTick::kTimerId);
  }
  // Ticks until the window closes, at most `limit` times; the closing tick's number.
  int TicksUntilClosed(int limit) {
    for (int n = 1; n <= limit; ++n) {
      Tick();
      if (target.m_ends != 0) return n;
    }
    // Zero means still open; it cannot be mistaken for a tick, since counting starts at 1.
    return 0;
  }
};

TEST(LoadingTick, TimeOutClosesAfterMoreThanTimeOutSeconds) {
  // Time-outs 1 to 58 close exactly where the seconds-part comparison did; 59 and
  // above, which that comparison could never exceed, now close too.
  const struct {
    std::int32_t timeout;
    int closingTick;
  } cases[] = {{-1, 1}, {1, 2}, {5, 6}, {30, 31}, {58, 59}, {59, 60}, {60, 61}, {300, 301}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    Fixture f(c.timeout);
    EXPECT_EQ(f.TicksUntilClosed(400), c.closingTick);
    EXPECT_EQ(f.target.m_ends, 1);
    EXPECT_TRUE(f.tick.Closed());
  }
}

TEST(LoadingTick, ProgressStepsToHundredThenClosingSequenceInOrder) {
  Fixture f(5);
  f.TicksUntilClosed(10);
  // With a time-out of 5, ticks 1 to 5 stay open because 5 is not more than 5. Tick 6 still paints
  // 60 and looks for the game before the time-out closes the window.
  const std::vector<std::string> expected = {
      "bar 10", "detect", "bar 20", "detect", "bar 30",  "detect", "bar 40",  "detect",
      "bar 50", "detect", "bar 60", "detect", "bar 100", "hide",   "kill 10", "end 1"};
  EXPECT_EQ(f.target.m_calls, expected);
  EXPECT_EQ(f.tick.m_progress, 60);  // the closing sequence moves only the bar
  EXPECT_EQ(f.tick.m_elapsed, 6);
}

TEST(LoadingTick, ProgressIsCappedAtHundred) {
  Fixture f(300);
  // Fifteen steps of 10 would reach 150 without the cap, and the time-out of 300 keeps the window
  // open throughout.
  for (int n = 0; n < 15; ++n) f.Tick();
  EXPECT_EQ(f.tick.m_progress, 100);
  // The last call is "detect", so the bar's final position is the one before it.
  EXPECT_EQ(f.target.m_calls[f.target.m_calls.size() - 2], "bar 100");
}

TEST(LoadingTick, GamePresentAtFirstTickCloses) {
  Fixture f(30);
  f.target.m_gamePresent = true;
  EXPECT_EQ(f.TicksUntilClosed(3), 1);
  const std::vector<std::string> expected = {"bar 10", "detect",  "bar 100",
                                             "hide",   "kill 10", "end 1"};
  EXPECT_EQ(f.target.m_calls, expected);
}

TEST(LoadingTick, BothRulesOnOneTickCloseOnce) {
  Fixture f(-1);
  f.target.m_gamePresent = true;
  EXPECT_EQ(f.TicksUntilClosed(1), 1);
  EXPECT_EQ(f.target.m_ends, 1);
  EXPECT_EQ(f.target.m_calls.back(), "end 1");
}

// One line says which rule closed the window, also when both hold at once.
TEST(LoadingTick, TheClosingRuleGoesToTheLog) {
  const struct {
    const char* meaning;
    std::int32_t timeout;
    bool gamePresent;
    std::vector<std::string> expected;
  } cases[] = {
      {"game window", 30, true, {"window: closing: the game's window is up"}},
      {"time-out", 1, false, {"window: closing: time-out, 2 s elapsed, time-out 1 s"}},
      {"both on one tick", -1, true, {"window: closing: the game's window is up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meaning);
    Fixture f(c.timeout);
    f.target.m_gamePresent = c.gamePresent;
    ASSERT_NE(f.TicksUntilClosed(5), 0);
    // One more tick after closing: the exact comparison below fails if it logs a second line.
    f.Tick();
    EXPECT_EQ(f.log.m_lines, c.expected);
  }
}

TEST(LoadingTick, OtherTimerIdDoesNothing) {
  // Time-out -1 and a jump of 100 s would close the window on any handled message, so an empty
  // call list shows that the id alone stopped it.
  Fixture f(-1);
  f.clock.m_now += 100;
  f.tick.OnTimer(11);
  EXPECT_TRUE(f.target.m_calls.empty());
  EXPECT_EQ(f.tick.m_progress, 0);
}

TEST(LoadingTick, ClockSetBackDelaysTheTimeOut) {
  Fixture f(5);
  f.clock.m_now -= 100;
  // The hundredth tick only brings the clock back to its starting value, so elapsed is 0 and the
  // time-out of 5 is not passed.
  EXPECT_EQ(f.TicksUntilClosed(100), 0);
  EXPECT_EQ(f.tick.m_elapsed, 0);
}

}  // namespace
