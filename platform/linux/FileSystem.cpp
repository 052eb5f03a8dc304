#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/common/ErrorCode.h"
#include "platform/common/Text.h"
#include "platform/linux/FileCopy.h"
#include "platform/linux/RegularFile.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

// The errno of the call that just failed; never 0 for a failure.
std::uint32_t LastError() { return FailureCode(static_cast<std::uint32_t>(errno)); }

class LinuxFile final : public IFile {
 public:
  explicit LinuxFile(UniqueFd fd) : m_fd(std::move(fd)) {}

  bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
    struct stat info {};
    if (fstat(m_fd.Get(), &info) != 0) return (error = LastError()), false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
  bool Seek(std::uint64_t offset, std::uint32_t& error) override {
    if (lseek(m_fd.Get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return (error = LastError()), false;
    }
    return true;
  }
  bool Write(const void* data, std::size_t count, std::uint32_t& error) override {
    return WriteAll(m_fd.Get(), data, count, error);
  }
  bool Truncate(std::uint64_t size, std::uint32_t& error) override {
    if (ftruncate(m_fd.Get(), static_cast<off_t>(size)) != 0) return (error = LastError()), false;
    return true;
  }
  bool Read(void* data, std::size_t capacity, std::size_t& got, std::uint32_t& error) override {
    ssize_t count = -1;
    do {
      count = read(m_fd.Get(), data, capacity);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return (error = LastError()), false;
    got = static_cast<std::size_t>(count);
    return true;
  }

 private:
  UniqueFd m_fd;
};

// Makes a new name in the folder survive a power loss; best effort.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) fsync(fd.Get());
}

// A second name for `existing` that must not exist yet: a hard link, or a copy
// where the file system has none. The file keeps its first name throughout.
bool LinkNoReplace(const std::string& existing, const std::string& link, std::uint32_t& error) {
  if (::link(existing.c_str(), link.c_str()) == 0) return SyncFolderOf(link), true;
  const int failure = errno;
  if (failure != EPERM && failure != EOPNOTSUPP && failure != EMLINK && failure != EXDEV) {
    error = static_cast<std::uint32_t>(failure);
    return false;
  }
  return CopyFileNoReplace(existing, link, error);
}

// Renames `from` over `to` in one step once `from`'s data is on disk.
bool RenameDurably(const std::string& from, const std::string& to, std::uint32_t& error) {
  {
    const UniqueFd fd(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() || fsync(fd.Get()) != 0) return (error = LastError()), false;
  }
  if (rename(from.c_str(), to.c_str()) != 0) return (error = LastError()), false;
  SyncFolderOf(to);
  return true;
}

class LinuxFileSystem final : public IFileSystem {
 public:
  wchar_t PathSeparator() const override { return L'/'; }

  std::string DescribeError(std::uint32_t error) const override {
    char text[256] = {};
    return strerror_r(static_cast<int>(error), text, sizeof text);
  }

  PathKind GetPathKind(const std::wstring& path) override {
    struct stat info {};
    if (stat(ToUtf8(path).c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
  }

  bool CreateFolder(const std::wstring& path, std::uint32_t& error) override {
    if (mkdir(ToUtf8(path).c_str(), 0755) != 0) return (error = LastError()), false;
    return true;
  }

  bool RemoveFile(const std::wstring& path, std::uint32_t& error) override {
    if (unlink(ToUtf8(path).c_str()) != 0) return (error = LastError()), false;
    return true;
  }

  bool MakeExecutableLike(const std::wstring& path, const std::wstring& model,
                          std::uint32_t& error) override {
    struct stat modelInfo {};
    struct stat info {};
    const std::string target = ToUtf8(path);
    if (stat(ToUtf8(model).c_str(), &modelInfo) != 0 || stat(target.c_str(), &info) != 0) {
      return (error = LastError()), false;
    }
    // Readable and runnable for whoever may run the model; never set-id bits.
    const mode_t mode = (info.st_mode & 0666) | (modelInfo.st_mode & 0111);
    if (chmod(target.c_str(), mode) != 0) return (error = LastError()), false;
    return true;
  }

  // The running file first gets the old copy's name as a second name (it keeps
  // its own), then the new copy takes the program's path in one atomic rename:
  // a process killed at any point leaves a whole program there.
  bool FlushFile(const std::wstring& path, std::uint32_t& error) override {
    const UniqueFd fd(open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() || fsync(fd.Get()) != 0) return (error = LastError()), false;
    return true;
  }

  bool InstallNewCopy(const std::wstring& newCopy, const std::wstring& program,
                      const std::wstring& oldCopy, const std::function<void()>& pause,
                      std::uint32_t& error) override {
    const std::string old = ToUtf8(oldCopy);
    if (!LinkNoReplace(ToUtf8(program), old, error)) return false;
    pause();
    if (!RenameDurably(ToUtf8(newCopy), ToUtf8(program), error)) {
      // The program's path still holds the running file: only the second name
      // has to go, which leaves the files as moving the old copy back would.
      pause();
      unlink(old.c_str());
      return false;
    }
    return true;
  }

  // The old copy is a second name of the old program's file: one rename puts
  // it back over the new copy, so the path never lacks a whole program.
  bool UndoInstall(const std::wstring& /*newCopy*/, const std::wstring& program,
                   const std::wstring& oldCopy, std::uint32_t& error) override {
    if (rename(ToUtf8(oldCopy).c_str(), ToUtf8(program).c_str()) != 0) {
      return (error = LastError()), false;
    }
    SyncFolderOf(ToUtf8(program));
    return true;
  }

  bool ClearNonRegular(const std::wstring& path, std::uint32_t& error) override {
    return platform::ClearNonRegular(ToUtf8(path), error);
  }

  std::unique_ptr<IFile> OpenExclusive(const std::wstring& path, OpenMode mode,
                                       std::uint32_t& error) override {
    const int flags = mode == OpenMode::CreateAlways ? O_RDWR | O_CREAT : O_RDWR;
    UniqueFd fd = OpenRegularFile(ToUtf8(path), flags, 0644, error);
    if (!fd.Valid()) return nullptr;
    // No sharing: a second exclusive opener fails instead of waiting.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return (error = LastError()), nullptr;
    if (mode == OpenMode::CreateAlways && ftruncate(fd.Get(), 0) != 0) {
      return (error = LastError()), nullptr;
    }
    return std::make_unique<LinuxFile>(std::move(fd));
  }

  std::unique_ptr<IFile> OpenForReading(const std::wstring& path, std::uint32_t& error) override {
    UniqueFd fd = OpenRegularFile(ToUtf8(path), O_RDONLY, 0, error);
    if (!fd.Valid()) return nullptr;
    return std::make_unique<LinuxFile>(std::move(fd));
  }
};

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t count, std::uint32_t& error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return (error = LastError()), false;
    }
    // A short write is progress; the next call reports why it stopped.
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadAt(int fd, void* data, std::size_t count, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (count > 0) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const ssize_t got = pread(fd, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool CopyFileNoReplace(const std::string& source, const std::string& target, std::uint32_t& error) {
  const UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return (error = LastError()), false;
  struct stat info {};
  if (fstat(in.Get(), &info) != 0) return (error = LastError()), false;
  UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
  if (!out.Valid()) return (error = LastError()), false;
  std::vector<unsigned char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in.Get(), buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      ok = false;
      break;
    }
    if (!WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(got), error)) {
      ok = false;
      break;
    }
  }
  if (ok && fsync(out.Get()) != 0) {
    error = LastError();
    ok = false;
  }
  out.Reset();
  if (!ok) unlink(target.c_str());
  return ok;
}

IFileSystem& SystemFileSystem() {
  static LinuxFileSystem fileSystem;
  return fileSystem;
}

std::wstring GetModulePath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  // Once the file has been unlinked the kernel appends this to the name it
  // last had; the name is still the one the program lives under.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return FromUtf8(path);
}

}  // namespace platform
