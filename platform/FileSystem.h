#pragma once
// Files and folders as the core needs them: existence, folders, deletion, the
// self-update's swap, and files opened for exclusive read/write.
//
// Paths are full paths in the core's text; folders are separated by
// PathSeparator(). Failures return false / null and an error code: the
// system's own code (errno on Linux, GetLastError on Windows), never 0 for a
// failure.
//
// Any thread; the implementation keeps no shared state.
//
// A backend provides: IFileSystem and IFile as described, SystemFileSystem()
// and GetModulePath().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class PathKind { Missing, File, Folder };

// An open file. Closed when the object goes away.
class IFile {
 public:
  virtual ~IFile() = default;
  // Current size in bytes; false when it cannot be read.
  virtual bool GetSize(std::uint64_t& size, std::uint32_t& error) = 0;
  // Positions the file at `offset` from its start.
  virtual bool Seek(std::uint64_t offset, std::uint32_t& error) = 0;
  // Writes all `count` bytes at the current position, or fails.
  virtual bool Write(const void* data, std::size_t count, std::uint32_t& error) = 0;
  // Cuts or extends the file to `size` bytes.
  virtual bool Truncate(std::uint64_t size, std::uint32_t& error) = 0;
  // Reads up to `capacity` bytes at the current position; `got` is how many
  // came, 0 at the end of the file.
  virtual bool Read(void* data, std::size_t capacity, std::size_t& got, std::uint32_t& error) = 0;
};

enum class OpenMode {
  CreateAlways,  // create empty, truncating an existing file
  OpenExisting,  // open an existing file, fail when none is there
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual wchar_t PathSeparator() const = 0;
  // The system's words for an error code that these calls gave ("No space
  // left on device"), for the diagnostic log; never empty.
  virtual std::string DescribeError(std::uint32_t error) const {
    return "error " + std::to_string(error);
  }
  // True when a call failed with `error` because another process holds the
  // file open for the moment without sharing what the call needs (a virus
  // scanner or indexer reading a newly written program): the same call may
  // succeed shortly. Such a failure of InstallNewCopy or UndoInstall has left
  // the files as they were (a hold can stop only their checks and renames by
  // name, never a rename through a handle they already hold), so the call may
  // be made again. Systems whose files no opener can hold that way say false.
  virtual bool IsHeldElsewhere(std::uint32_t /*error*/) const { return false; }
  virtual PathKind GetPathKind(const std::wstring& path) = 0;
  // Creates one folder; its parent must exist. Fails when the path exists.
  virtual bool CreateFolder(const std::wstring& path, std::uint32_t& error) = 0;
  // DeleteFile: removes the file at `path`, one marked read-only too (the
  // program's own leftovers keep the marks of the files they were).
  virtual bool RemoveFile(const std::wstring& path, std::uint32_t& error) = 0;
  // Opens for reading and writing with no other opener allowed at the same
  // time (an exclusive lock held until the file is closed). Null on failure.
  // A regular file only, and at once: a symbolic link at `path` (a reparse
  // point on Windows) is never followed, whatever it points to, and neither
  // mode ever waits on a FIFO or device there; a link, FIFO, device or folder
  // at `path` makes the call fail with the system's code, leaving it as it is.
  virtual std::unique_ptr<IFile> OpenExclusive(const std::wstring& path, OpenMode mode,
                                               std::uint32_t& error) = 0;
  // Opens an existing regular file for reading only, shared with other
  // readers and with the system's loader: the running program's own file,
  // which no one may open for writing while it runs. The same rule for what
  // is at `path` as OpenExclusive; Write fails on the file it gives. Null on
  // failure.
  virtual std::unique_ptr<IFile> OpenForReading(const std::wstring& /*path*/,
                                                std::uint32_t& error) {
    error = 1;
    return nullptr;
  }
  // Clears `path` for a regular file of the program's own: a symbolic link
  // there (itself, never its target), a FIFO, socket or device node or an
  // empty folder is removed. True when nothing or a regular file is at `path`
  // afterwards, which is then left as it was; false with the system's code
  // when something else stays (a folder with entries, no right to remove).
  virtual bool ClearNonRegular(const std::wstring& path, std::uint32_t& error) = 0;
  // Gives `path` the permission to run that `model` has (the execute bits of
  // its mode), so a downloaded program can take the model's place. Systems
  // without such bits succeed at once.
  virtual bool MakeExecutableLike(const std::wstring& /*path*/, const std::wstring& /*model*/,
                                  std::uint32_t& /*error*/) {
    return true;
  }
  // Writes the file's data through to the disk. Systems that need nothing
  // for it succeed at once.
  virtual bool FlushFile(const std::wstring& /*path*/, std::uint32_t& /*error*/) { return true; }
  // The self-update's swap, in one step of the layer: the file `newCopy` takes
  // the place of the program at `program`, which may be running, and that
  // program keeps the name `oldCopy`. The three paths share one folder.
  // True when `program` names the new copy, `oldCopy` the replaced program and
  // `newCopy` is gone. False when the swap could not be made: `program` then
  // still holds the program it held, `newCopy` is where it was and `oldCopy` is
  // as it was before the call (an existing `oldCopy` makes the swap fail);
  // the one exception on Windows is told below.
  // The new copy's data is on disk before it takes the program's name (a new
  // copy that runs already was written through with FlushFile before its
  // start). `newCopy` may be running.
  // `pause` runs only while `program` holds a whole program (the procedure's
  // fixed waits): once before the new copy takes the name, and once more when
  // a swap failed part-way, on the side of its undoing where `program` is whole.
  // How the swap is made is the backend's: Linux never leaves `program`
  // without a whole program (a second name for the running file, then one
  // atomic rename over it). Windows cannot replace a running program: it
  // renames it away and the new copy in, one right after the other, so the
  // path is empty only between those two calls; everything that could stop
  // either rename is checked before the first. Should the new copy's rename
  // fail even so and the program's own rename back fail too (another process
  // took the name in between, or the volume failed), the call returns false
  // with the move back's error, `oldCopy` holding the program, `newCopy`
  // where it was and `program` holding whatever took its name, if anything;
  // no `pause` runs then. Both copies are leftovers that the next start of a
  // program at `program` removes.
  virtual bool InstallNewCopy(const std::wstring& newCopy, const std::wstring& program,
                              const std::wstring& oldCopy, const std::function<void()>& pause,
                              std::uint32_t& error) = 0;
  // Undoes a swap that InstallNewCopy made: the program at `oldCopy` (which may
  // be running) takes `program` back, and the new copy that held `program` is
  // gone. True when `program` holds the old program and `oldCopy` is gone; on
  // failure both stay as they were. Linux renames `oldCopy` over `program` in
  // one atomic step. Windows does the same with a replacing rename, which it
  // allows once nothing holds the new copy open; while something does (a crash
  // reporter or debugger of a crashed copy), the new copy is renamed back to
  // `newCopy` (`program` is then empty between two consecutive calls) and
  // deleted there if it can be, else left for a later download to replace.
  virtual bool UndoInstall(const std::wstring& newCopy, const std::wstring& program,
                           const std::wstring& oldCopy, std::uint32_t& error) = 0;
};

// The real file system of this machine.
IFileSystem& SystemFileSystem();

// Full path of the running executable (the platform's module file name);
// empty when it cannot be read.
std::wstring GetModulePath();

}  // namespace platform
