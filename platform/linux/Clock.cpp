/*
 * Supplies the process-wide Linux clock: a millisecond tick count, a blocking sleep and the
 * wall-clock time in seconds.
 */
#include "platform/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

class LinuxClock final : public IClock {
 public:
  std::uint32_t GetTickCount() override {
    timespec ts{};
    // CLOCK_BOOTTIME counts suspend time too, like the Windows tick count.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms);
  }
  void Sleep(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  std::int64_t Time64() override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

}  // namespace

IClock& SystemClock() {
  static LinuxClock clock;
  return clock;
}

}  // namespace platform
