#pragma once
// A step on a file that another process holds for a moment: virus scanners
// and indexers open a newly written program briefly without sharing its
// deletion, and removing, renaming or opening it exclusively then fails.
// The step is tried again after short pauses while the file system reports
// the file held (IFileSystem::IsHeldElsewhere), for a bounded time. Main
// thread; the pauses are the clock's sleeps.
#include <algorithm>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

// The longest a step waits for a held file: scanners let go within a second
// or two; one that holds on longer ends the step.
inline constexpr std::uint32_t kHeldFileWaitMs = 5000;
inline constexpr std::uint32_t kHeldFilePauseMs = 100;

// Runs `step(error)` until it returns true, fails for another reason than a
// hold, or pauses of `waitMs` in all have passed. The result of the last try;
// `error` is the last failure's.
template <typename Step>
bool RetryWhileHeld(platform::IFileSystem& files, platform::IClock& clock, std::uint32_t waitMs,
                    std::uint32_t& error, Step&& step) {
  for (std::uint32_t waited = 0;; waited += kHeldFilePauseMs) {
    if (step(error)) return true;
    if (!files.IsHeldElsewhere(error) || waited >= waitMs) return false;
    clock.Sleep(std::min(kHeldFilePauseMs, waitMs - waited));
  }
}
