#pragma once
// The cases of platform/InstanceGuard.h, once for every backend: GuardSuite.cpp
// holds them, each backend's test program compiles it with a file that
// provides StartProbe (tests/platform/linux/GuardTest.cpp on Linux,
// tests/platform/win32/GuardTest.cpp on Windows). The guard is the real one,
// taken by real processes: the guard probe (guard_probe.cpp, built for each
// backend), which says what it saw in a report file of the run's own.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace guardsuite {

// A running guard probe, killed and waited for when it goes away.
class ProbeRun {
 public:
  virtual ~ProbeRun() = default;
  virtual std::uint32_t Pid() const = 0;
  // Exit code once ended within `timeout`; nullopt otherwise.
  virtual std::optional<std::uint32_t> Wait(std::chrono::milliseconds timeout) = 0;
  // Ends the probe as a crash would: the system releases what it held.
  virtual void Kill() = 0;
  virtual std::string Output() const = 0;  // the report so far
};

// Starts the probe with a fresh report file and the words of `arguments` (see
// guard_probe.cpp); with a `handOverMark`, its environment carries that as the
// hand-over mark (DOZ_GUARD_HANDOVER).
std::unique_ptr<ProbeRun> StartProbe(const std::string& arguments,
                                     const std::string& handOverMark = "");

}  // namespace guardsuite
