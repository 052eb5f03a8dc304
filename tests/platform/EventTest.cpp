// The system event under its contract, on each backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Event.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(SystemEvent, StaysSetUntilResetAndTimesOutWhenNotSet) {
  const auto event = platform::CreateSystemEvent();
  ASSERT_TRUE(event);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(event->Wait(30));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));  // a wait, not a poll
  EXPECT_FALSE(event->Wait(0));
  event->Set();
  event->Set();  // setting twice needs one reset
  EXPECT_TRUE(event->Wait(0));
  EXPECT_TRUE(event->Wait(10000));  // at once, and again: manual reset
  event->Reset();
  EXPECT_FALSE(event->Wait(0));
  event->Reset();  // resetting what is not set changes nothing
  event->Set();
  EXPECT_TRUE(event->Wait(0));
}

TEST(SystemEvent, SetFromAnotherThreadEndsTheWaitAndCarriesWhatCameBefore) {
  const auto event = platform::CreateSystemEvent();
  ASSERT_TRUE(event);
  int written = 0;  // plain memory: the event must order it
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    written = 42;
    event->Set();
  });
  EXPECT_TRUE(event->Wait(60000));
  EXPECT_EQ(written, 42);
  setter.join();
}

TEST(SystemEvent, SetAndResetWhileWaitingEndsTheWaitOnlyBySetOrTime) {
  const auto event = platform::CreateSystemEvent();
  ASSERT_TRUE(event);
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    while (!stop.load()) {
      event->Set();
      event->Reset();
    }
  });
  // Every return is either the event seen set or the time up; never a hang.
  for (int i = 0; i < 20; ++i) event->Wait(5);
  stop.store(true);
  toggler.join();
  EXPECT_FALSE(event->Wait(0));
}

}  // namespace
