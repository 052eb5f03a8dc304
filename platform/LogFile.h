#pragma once
// The system side of the diagnostic log (log/DiagnosticLog.h): where a user's
// program state lives, appending whole lines that several processes may write
// at once, and rotating the file without losing or tearing lines.
//
// Paths are full paths in the core's text, folders separated by the file
// system's PathSeparator(). Every operation fails quietly (false or empty) and
// none of them waits for another process longer than 50 ms: the log must
// never hold the program up.
//
// A backend provides ILogFile as described and SystemLogFile(). Any thread;
// the implementation keeps no shared state.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class ILogFile {
 public:
  virtual ~ILogFile() = default;
  // The platform's per-user folder for a program's own state, not created:
  // Linux $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state;
  // Windows %LOCALAPPDATA%. Empty when there is none.
  virtual std::wstring UserStateFolder() = 0;
  // Creates `folder` and every missing folder above it (readable by the user
  // alone where the system has such modes). True when `folder` is a folder
  // afterwards.
  virtual bool CreateFolders(const std::wstring& folder) = 0;
  // Appends `bytes` to the file at `path`, created when missing, in one write
  // that another process's append cannot split or overwrite (O_APPEND and one
  // write(2) on Linux, FILE_APPEND_DATA and one WriteFile on Windows); the file
  // is closed again before the call returns and never blocks a rename of it.
  // A backend may hold a lock of its own for the one write, waited for 50 ms
  // at most (a holder keeps it for one write only); past that the line is
  // dropped, never split. `sizeAfter` is the file's size once
  // written. False when nothing was written.
  virtual bool AppendWhole(const std::wstring& path, std::string_view bytes,
                           std::uint64_t& sizeAfter) = 0;
  // Makes `path` the older file `olderPath` (replacing the one there) when it
  // is still larger than `bound` bytes, under the lock file `lockPath`: two
  // processes never rotate at once, and one that finds the lock taken does
  // nothing (the holder rotates). True when this call moved the file.
  virtual bool RotateIfLarger(const std::wstring& path, const std::wstring& olderPath,
                              const std::wstring& lockPath, std::uint64_t bound) = 0;
  virtual std::uint32_t CurrentProcessId() = 0;
  // Wall clock in milliseconds since the Unix epoch, UTC.
  virtual std::int64_t NowMilliseconds() = 0;
};

// The real system's.
ILogFile& SystemLogFile();

}  // namespace platform
