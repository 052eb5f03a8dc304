#pragma once
// What each backend gives the log file suite (tests/log/LogFileSuite.cpp),
// whose cases run against every backend's platform::SystemLogFile().
#include <cstdint>
#include <filesystem>
#include <memory>

namespace logsuite {

// Makes `folder` the place under which the log goes, for this process and the
// processes it starts, until destroyed: the state folder on Linux
// ($XDG_STATE_HOME), %LOCALAPPDATA% on Windows.
class ScopedLogPlace {
 public:
  explicit ScopedLogPlace(const std::filesystem::path& folder);
  ~ScopedLogPlace();
  ScopedLogPlace(const ScopedLogPlace&) = delete;
  ScopedLogPlace& operator=(const ScopedLogPlace&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> m_saved;
};

// Runs `writers` copies of the log writer at once (tags "w", "ww", ...), each
// appending `count` lines to the log under the current place with rotation at
// `bound`, and waits for them. False when one did not start or end well.
bool RunWritersAtOnce(int writers, int count, std::uint64_t bound);

// How many lines each writer appends: fewer under Wine, where each process
// start and each locked append costs far more.
int WriterLines();

// The core's path separator on this system.
wchar_t PathSeparator();

}  // namespace logsuite
