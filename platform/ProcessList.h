#pragma once
// The list of running processes, as the game detection reads it once a tick.
//
// A snapshot is ordered by process ID and headed by a pseudo entry for PID 0
// (the system idle process as Windows lists it), so a reader
// that never examines the first entry skips nothing real. Each entry carries the
// executable file name as users know it, without a path: the file name of the
// running image, or, for a program run by Wine, of its Windows executable.
//
// Thread-safe: a snapshot has no shared state; any thread may take one.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// At most this many characters of a name are kept, as in the fixed-size record
// of the Windows process snapshot (260 with its terminator).
inline constexpr std::size_t kMaxProcessNameChars = 259;

struct ProcessEntry {
  std::uint32_t processId = 0;
  std::wstring exeFile;
};

class IProcessList {
 public:
  virtual ~IProcessList() = default;
  // Replaces `entries` with a fresh snapshot. False when no snapshot could be
  // taken (`entries` is then empty).
  virtual bool Snapshot(std::vector<ProcessEntry>& entries) = 0;
};

// The real list, read from /proc.
IProcessList& SystemProcessList();

}  // namespace platform
