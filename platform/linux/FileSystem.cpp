#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/Text.h"

namespace platform {
namespace {

std::uint32_t LastError() { return errno != 0 ? static_cast<std::uint32_t>(errno) : 1u; }

class LinuxFile final : public IFile {
 public:
  explicit LinuxFile(int fd) : m_fd(fd) {}
  ~LinuxFile() override { close(m_fd); }
  LinuxFile(const LinuxFile&) = delete;
  LinuxFile& operator=(const LinuxFile&) = delete;

  bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
    struct stat info {};
    if (fstat(m_fd, &info) != 0) return (error = LastError()), false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
  bool Seek(std::uint64_t offset, std::uint32_t& error) override {
    if (lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) return (error = LastError()), false;
    return true;
  }
  bool Write(const void* data, std::size_t count, std::uint32_t& error) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
      const ssize_t written = write(m_fd, bytes, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        return (error = LastError()), false;
      }
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }
  bool Truncate(std::uint64_t size, std::uint32_t& error) override {
    if (ftruncate(m_fd, static_cast<off_t>(size)) != 0) return (error = LastError()), false;
    return true;
  }

 private:
  int m_fd;
};

class LinuxFileSystem final : public IFileSystem {
 public:
  wchar_t PathSeparator() const override { return L'/'; }

  PathKind GetPathKind(const std::wstring& path) override {
    struct stat info {};
    if (stat(ToUtf8(path).c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
  }

  bool CreateFolder(const std::wstring& path, std::uint32_t& error) override {
    if (mkdir(ToUtf8(path).c_str(), 0755) != 0) return (error = LastError()), false;
    return true;
  }

  bool DeleteFile(const std::wstring& path, std::uint32_t& error) override {
    if (unlink(ToUtf8(path).c_str()) != 0) return (error = LastError()), false;
    return true;
  }

  bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to,
                         std::uint32_t& error) override {
    const std::string source = ToUtf8(from);
    const std::string target = ToUtf8(to);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EXDEV) return (error = LastError()), false;
    return CopyThenDelete(source, target, error);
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

  bool LinkFileNoReplace(const std::wstring& existing, const std::wstring& link,
                         std::uint32_t& error) override {
    const std::string source = ToUtf8(existing);
    const std::string target = ToUtf8(link);
    if (::link(source.c_str(), target.c_str()) == 0) return SyncFolderOf(target), true;
    // File systems without hard links get a copy; the source stays where it is.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV) {
      return (error = LastError()), false;
    }
    return CopyNoReplace(source, target, error);
  }

  bool ReplaceFile(const std::wstring& from, const std::wstring& to, std::uint32_t& error) override {
    const std::string source = ToUtf8(from);
    const std::string target = ToUtf8(to);
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return (error = LastError()), false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced) return (error = LastError()), false;
    if (rename(source.c_str(), target.c_str()) != 0) return (error = LastError()), false;
    SyncFolderOf(target);
    return true;
  }

  std::unique_ptr<IFile> OpenExclusive(const std::wstring& path, OpenMode mode,
                                       std::uint32_t& error) override {
    int flags = O_RDWR | O_CLOEXEC;
    if (mode == OpenMode::CreateAlways) flags |= O_CREAT;
    const int fd = open(ToUtf8(path).c_str(), flags, 0644);
    if (fd < 0) return (error = LastError()), nullptr;
    // No sharing: a second exclusive opener fails instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = LastError();
      close(fd);
      return nullptr;
    }
    if (mode == OpenMode::CreateAlways && ftruncate(fd, 0) != 0) {
      error = LastError();
      close(fd);
      return nullptr;
    }
    return std::make_unique<LinuxFile>(fd);
  }

 private:
  // Makes a new name in the folder survive a power loss; best effort.
  static void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

  // A move across file systems: copy into a new file that must not exist,
  // keep the mode, then remove the source.
  static bool CopyThenDelete(const std::string& source, const std::string& target,
                             std::uint32_t& error) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return (error = LastError()), false;
    struct stat info {};
    fstat(in, &info);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
      error = LastError();
      close(in);
      return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
      const ssize_t got = read(in, buffer.data(), buffer.size());
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      ssize_t done = 0;
      while (done < got) {
        const ssize_t put = write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put < 0) {
          if (errno == EINTR) continue;
          ok = false;
          break;
        }
        done += put;
      }
      if (!ok) break;
    }
    if (ok && fsync(out) != 0) ok = false;
    if (!ok) error = LastError();
    close(out);
    close(in);
    if (!ok) {
      unlink(target.c_str());
      return false;
    }
    unlink(source.c_str());
    return true;
  }

  // A second name where the file system has no hard links: a copy into a new
  // file that must not exist, with the same mode, on disk before it counts.
  static bool CopyNoReplace(const std::string& source, const std::string& target,
                            std::uint32_t& error) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return (error = LastError()), false;
    struct stat info {};
    const int out = fstat(in, &info) != 0 ? -1
        : open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
    if (out < 0) {
      error = LastError();
      close(in);
      return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
      const ssize_t got = read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      if (write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
        ok = false;
        break;
      }
    }
    ok = ok && fsync(out) == 0;
    if (!ok) error = LastError();
    close(out);
    close(in);
    if (!ok) unlink(target.c_str());
    return ok;
  }
};

}  // namespace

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
