// The tick count comes from the performance counter, not GetTickCount: the
// latter moves in steps of about 16 ms, which let the download's throttle run
// about a third fast. Sleeping stays the system's Sleep; the throttle measures
// with the tick count, so a coarse sleep only costs smoothness.
#include <windows.h>

#include <ctime>

#include "platform/Clock.h"

namespace platform {
namespace {

class Win32Clock final : public IClock {
 public:
  Win32Clock() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);  // never fails since Windows XP
    m_frequency = static_cast<std::uint64_t>(frequency.QuadPart);
  }
  std::uint32_t GetTickCount() override {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    // Split so that ticks * 1000 cannot overflow however long the system runs.
    const std::uint64_t ms =
        ticks / m_frequency * 1000u + ticks % m_frequency * 1000u / m_frequency;
    return static_cast<std::uint32_t>(ms);
  }
  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
  std::int64_t Time64() override { return static_cast<std::int64_t>(_time64(nullptr)); }

 private:
  std::uint64_t m_frequency = 1;
};

}  // namespace

IClock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace platform
