#pragma once
// The list of running processes, as the game detection reads it once a tick.
//
// A snapshot lists the processes in the platform's order, whose first entry is
// never examined: a reader skips it, and a backend puts first an entry that
// stands for no program. Each entry carries the executable file name as users
// know it, without a path: the file name of the running image, or, for a
// program run by Wine, of its Windows executable; where the image cannot be
// read, the name the process was started by. Names that are not valid text
// are kept apart: two different names never read the same.
//
// Thread-safe: a snapshot has no shared state; any thread may take one.
//
// A backend provides SystemProcessList() over its system's process list.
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
  // A snapshot for a caller that needs only the processes in `ids` (ascending,
  // no repeats): the first entry is as in Snapshot, and of the others a
  // backend may leave out any whose ID is not asked for. A system that keeps
  // each process's name apart (one read per process) reads only these; one
  // that lists every name at once gives the whole snapshot. Same failure.
  virtual bool SnapshotOf(const std::vector<std::uint32_t>& ids,
                          std::vector<ProcessEntry>& entries) {
    static_cast<void>(ids);
    return Snapshot(entries);
  }
};

// The system's own list (each backend's: /proc on Linux, the process
// snapshot on Windows).
IProcessList& SystemProcessList();

}  // namespace platform
