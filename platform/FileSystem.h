#pragma once
// Files and folders as the core needs them: existence, folders, deletion,
// moves that never replace, and files opened for exclusive read/write.
//
// Paths are full paths in the core's text; folders are separated by
// PathSeparator(). Failures return false / null and an error code: the
// system's own code (errno here), never 0 for a failure.
//
// Any thread; the implementation keeps no shared state.
#include <cstddef>
#include <cstdint>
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
};

enum class OpenMode {
  CreateAlways,  // create empty, truncating an existing file
  OpenExisting,  // open an existing file, fail when none is there
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual wchar_t PathSeparator() const = 0;
  virtual PathKind GetPathKind(const std::wstring& path) = 0;
  // Creates one folder; its parent must exist. Fails when the path exists.
  virtual bool CreateFolder(const std::wstring& path, std::uint32_t& error) = 0;
  virtual bool DeleteFile(const std::wstring& path, std::uint32_t& error) = 0;
  // Renames `from` to `to`, across file systems too; fails when `to` exists.
  virtual bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to,
                                 std::uint32_t& error) = 0;
  // Opens for reading and writing with no other opener allowed at the same
  // time (an exclusive lock held until the file is closed). Null on failure.
  virtual std::unique_ptr<IFile> OpenExclusive(const std::wstring& path, OpenMode mode,
                                               std::uint32_t& error) = 0;
  // Gives `path` the permission to run that `model` has (the execute bits of
  // its mode), so a downloaded program can take the model's place. Systems
  // without such bits succeed at once.
  virtual bool MakeExecutableLike(const std::wstring& /*path*/, const std::wstring& /*model*/,
                                  std::uint32_t& /*error*/) {
    return true;
  }
  // Gives the file at `existing` the second name `link` (a hard link, or a
  // copy where the file system has none); fails when `link` exists. The file
  // keeps its first name throughout.
  virtual bool LinkFileNoReplace(const std::wstring& /*existing*/, const std::wstring& /*link*/,
                                 std::uint32_t& error) {
    error = 1;
    return false;
  }
  // Renames `from` to `to` in one step, replacing a file at `to`: at every
  // moment `to` names either its old file or the whole new one. The data of
  // `from` is on disk before it takes the name. Same folder only.
  virtual bool ReplaceFile(const std::wstring& /*from*/, const std::wstring& /*to*/,
                           std::uint32_t& error) {
    error = 1;
    return false;
  }
};

// The real file system of this machine.
IFileSystem& SystemFileSystem();

// Full path of the running executable (the platform's module file name);
// empty when it cannot be read.
std::wstring GetModulePath();

}  // namespace platform
