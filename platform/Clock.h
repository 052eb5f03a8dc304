#pragma once
// Time for the core: the millisecond tick count, fixed pauses and wall-clock
// seconds. The core never reads a clock any other way, so tests can drive time.
//
// All members may be called from any thread.
//
// A backend provides SystemClock(): a monotonic millisecond tick, real sleeps
// and the wall clock.
#include <cstdint>

namespace platform {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds since an arbitrary start (system boot on Linux and on Windows); wraps at 2^32.
  virtual std::uint32_t GetTickCount() = 0;
  // Blocks the calling thread for about `milliseconds`.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Seconds since the Unix epoch, wall clock.
  virtual std::int64_t Time64() = 0;
};

// The process-wide real clock (monotonic ticks, real sleeps).
IClock& SystemClock();

}  // namespace platform
