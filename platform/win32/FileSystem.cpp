// Files through the kernel's own calls. Renames never replace an existing
// target; an exclusive open shares the file with nobody, which Windows
// enforces on every other opener.
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/common/Text.h"
#include "platform/win32/RegularFile.h"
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

  std::string DescribeError(std::uint32_t error) const override {
    wchar_t text[256] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, 256, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.')) {
      --length;
    }
    if (length == 0) return "error " + std::to_string(error);
    return ToUtf8(std::wstring_view(text, length));
  }

  // A sharing violation: an opener that does not share what the call needs.
  // Access denied: the same from a delete or rename (a file with a deletion
  // pending, a program still being mapped by a process about to end).
  bool IsHeldElsewhere(std::uint32_t error) const override {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
  }

  // A failed attribute query for whatever reason, such as denied access, also counts as Missing.
  PathKind GetPathKind(const std::wstring& path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
  }

  // Creates the last path component only; a missing parent or an existing folder is a failure.
  bool CreateFolder(const std::wstring& path, std::uint32_t& error) override {
    if (!CreateDirectoryW(path.c_str(), nullptr)) return (error = LastErrorCode()), false;
    return true;
  }

  // The read-only attribute does not keep a file of the program's own: the
  // old copy keeps the attribute of the program it was, and the next start
  // must be able to remove it (as unlink on Linux removes a file whatever its
  // mode). The attribute comes back when the file stays.
  bool RemoveFile(const std::wstring& path, std::uint32_t& error) override {
    if (::DeleteFileW(path.c_str())) return true;
    error = LastErrorCode();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
    if (!SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      return false;
    }
    if (::DeleteFileW(path.c_str())) return true;
    error = LastErrorCode();
    SetFileAttributesW(path.c_str(), attributes);
    return false;
  }

  // Windows refuses to replace or delete a running program (a rename over it
  // fails with ERROR_ACCESS_DENIED, POSIX rename semantics included), but lets
  // it be renamed: the running file moves aside and the new copy moves in.
  // Between those two renames the program's path is empty, so they follow each
  // other with no wait. Both files are opened for renaming before either
  // moves: whatever would keep one of them where it is (another opener that
  // does not share deletion, missing rights) shows while nothing has changed,
  // and once held, no other opener can take that right away. The running
  // file then moves back through its own handle, which no sharing can refuse.
  // The file's data on disk before a rename makes it count.
  bool FlushFile(const std::wstring& path, std::uint32_t& error) override {
    win32::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid() || !FlushFileBuffers(handle.Get())) return (error = LastErrorCode()), false;
    return true;
  }

  bool InstallNewCopy(const std::wstring& newCopy, const std::wstring& program,
                      const std::wstring& oldCopy, const std::function<void()>& pause,
                      std::uint32_t& error) override {
    // A running new copy cannot be opened for writing; it was written
    // through before it was started.
    if (!FlushFile(newCopy, error) && error != ERROR_SHARING_VIOLATION) return false;
    const win32::UniqueHandle running = OpenForRename(program);
    if (!running.Valid()) return (error = LastErrorCode()), false;
    const win32::UniqueHandle incoming = OpenForRename(newCopy);
    if (!incoming.Valid()) return (error = LastErrorCode()), false;
    if (GetFileAttributesW(oldCopy.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return (error = ERROR_ALREADY_EXISTS), false;
    }
    pause();
    if (!RenameOpenFile(running.Get(), oldCopy)) return (error = LastErrorCode()), false;
    if (RenameOpenFile(incoming.Get(), program)) return true;
    error = LastErrorCode();
    // Only a name taken in between or a failing volume stops the move back;
    // its own code then tells the caller that the program is not at its path.
    if (!RenameOpenFile(running.Get(), program)) return (error = LastErrorCode()), false;
    pause();
    return false;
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
    const DWORD disposition = mode == OpenMode::CreateAlways ? OPEN_ALWAYS : OPEN_EXISTING;
    win32::UniqueHandle handle =
        win32::OpenRegularFile(path, GENERIC_READ | GENERIC_WRITE, 0, disposition, error);
    if (!handle.Valid()) return nullptr;
    // Emptied only once it is known to be a file of its own.
    if (mode == OpenMode::CreateAlways && !SetEndOfFile(handle.Get())) {
      return (error = LastErrorCode()), nullptr;
    }
    return std::make_unique<Win32File>(std::move(handle));
  }

  std::unique_ptr<IFile> OpenForReading(const std::wstring& path, std::uint32_t& error) override {
    // The loader of a running program shares reading and deletion (the swap
    // renames it), so this opener does too.
    win32::UniqueHandle handle = win32::OpenRegularFile(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, error);
    if (!handle.Valid()) return nullptr;
    return std::make_unique<Win32File>(std::move(handle));
  }

  bool ClearNonRegular(const std::wstring& path, std::uint32_t& error) override {
    return win32::ClearNonRegular(path, error);
  }

 private:
  // Rights to rename (with the rename itself written through), shared with
  // every other opener, the loader of a running program included.
  static win32::UniqueHandle OpenForRename(const std::wstring& path) {
    return win32::UniqueHandle(CreateFileW(
        path.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, nullptr));
  }

  // The kernel takes the target of a rename by handle as a full NT path.
  static std::wstring KernelPath(const std::wstring& path) {
    static const std::wstring kPrefix = L"\\??\\";
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
      return kPrefix + path.substr(4);
    }
    if (path.rfind(L"\\\\", 0) == 0) return kPrefix + L"UNC\\" + path.substr(2);
    return kPrefix + path;
  }

  // Renames the open file; an existing `target` makes it fail.
  static bool RenameOpenFile(HANDLE file, const std::wstring& target) {
    const std::wstring name = KernelPath(target);
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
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
    // A length below the buffer size means the path fitted with its terminator; a truncated path
    // returns the full buffer size.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    // Doubling from 260 passes 16640 and reaches 33280, the last size tried before giving up with
    // an empty path.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
