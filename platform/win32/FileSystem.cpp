// Files through the kernel's own calls. Moves never replace (MoveFileExW with
// MOVEFILE_COPY_ALLOWED alone fails on an existing target); an exclusive open
// shares the file with nobody, which Windows enforces on every other opener.
#include <windows.h>

#include <vector>

#include "platform/FileSystem.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

using win32::LastErrorCode;

class Win32File final : public IFile {
 public:
  explicit Win32File(win32::UniqueHandle handle) : m_handle(std::move(handle)) {}

  bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(m_handle.Get(), &value)) return (error = LastErrorCode()), false;
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
  }
  bool Seek(std::uint64_t offset, std::uint32_t& error) override {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_handle.Get(), position, nullptr, FILE_BEGIN)) {
      return (error = LastErrorCode()), false;
    }
    return true;
  }
  bool Write(const void* data, std::size_t count, std::uint32_t& error) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
      const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
      DWORD written = 0;
      if (!WriteFile(m_handle.Get(), bytes, chunk, &written, nullptr) || written == 0) {
        return (error = LastErrorCode()), false;
      }
      bytes += written;
      count -= written;
    }
    return true;
  }
  // Sets the end of file without moving the position, as ftruncate does.
  bool Truncate(std::uint64_t size, std::uint32_t& error) override {
    LARGE_INTEGER zero{};
    LARGE_INTEGER current{};
    if (!SetFilePointerEx(m_handle.Get(), zero, &current, FILE_CURRENT)) {
      return (error = LastErrorCode()), false;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok =
        SetFilePointerEx(m_handle.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(m_handle.Get());
    if (!ok) error = LastErrorCode();
    SetFilePointerEx(m_handle.Get(), current, nullptr, FILE_BEGIN);
    return ok;
  }
  bool Read(void* data, std::size_t capacity, std::size_t& got, std::uint32_t& error) override {
    const DWORD chunk = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD count = 0;
    if (!ReadFile(m_handle.Get(), data, chunk, &count, nullptr)) {
      return (error = LastErrorCode()), false;
    }
    got = count;
    return true;
  }

 private:
  win32::UniqueHandle m_handle;
};

class Win32FileSystem final : public IFileSystem {
 public:
  wchar_t PathSeparator() const override { return L'\\'; }

  PathKind GetPathKind(const std::wstring& path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
  }

  bool CreateFolder(const std::wstring& path, std::uint32_t& error) override {
    if (!CreateDirectoryW(path.c_str(), nullptr)) return (error = LastErrorCode()), false;
    return true;
  }

  bool RemoveFile(const std::wstring& path, std::uint32_t& error) override {
    if (!::DeleteFileW(path.c_str())) return (error = LastErrorCode()), false;
    return true;
  }

  // Windows refuses to replace or delete a running program, but lets it be
  // renamed: the running file moves aside, the new copy moves in, and the old
  // one moves back when that fails. No move replaces an existing file.
  bool InstallNewCopy(const std::wstring& newCopy, const std::wstring& program,
                      const std::wstring& oldCopy, const std::function<void()>& pause,
                      std::uint32_t& error) override {
    if (!FlushFile(newCopy, error)) return false;
    if (!MoveFileExW(program.c_str(), oldCopy.c_str(),
                     MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
      return (error = LastErrorCode()), false;
    }
    pause();
    if (!MoveFileExW(newCopy.c_str(), program.c_str(),
                     MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
      error = LastErrorCode();
      pause();
      MoveFileExW(oldCopy.c_str(), program.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
      return false;
    }
    return true;
  }

  // The old copy, still this process's image, may be renamed; the new copy
  // no longer runs, so one replacing rename puts the old program back and
  // takes the new copy away, with no moment at which the path is empty. A file
  // that something holds open cannot be replaced but can still be renamed.
  bool UndoInstall(const std::wstring& newCopy, const std::wstring& program,
                   const std::wstring& oldCopy, std::uint32_t& error) override {
    if (MoveFileExW(oldCopy.c_str(), program.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    error = LastErrorCode();
    if (error == ERROR_FILE_NOT_FOUND) return false;  // nothing to put back
    if (!MoveFileExW(program.c_str(), newCopy.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    if (!MoveFileExW(oldCopy.c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH)) {
      error = LastErrorCode();
      MoveFileExW(newCopy.c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH);
      return false;
    }
    ::DeleteFileW(newCopy.c_str());
    return true;
  }

  std::unique_ptr<IFile> OpenExclusive(const std::wstring& path, OpenMode mode,
                                       std::uint32_t& error) override {
    const DWORD disposition = mode == OpenMode::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
    win32::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid()) return (error = LastErrorCode()), nullptr;
    return std::make_unique<Win32File>(std::move(handle));
  }

 private:
  // The file's data on disk before a rename makes it count.
  static bool FlushFile(const std::wstring& path, std::uint32_t& error) {
    win32::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid() || !FlushFileBuffers(handle.Get())) return (error = LastErrorCode()), false;
    return true;
  }
};

}  // namespace

IFileSystem& SystemFileSystem() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}

std::wstring GetModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
