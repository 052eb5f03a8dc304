// The diagnostic log's files with the kernel's own calls. Whole lines come
// from FILE_APPEND_DATA alone and one WriteFile a line: the system puts each
// such write at the end of the file in one piece, whatever other processes
// append at the same moment (and, for Wine, under a byte-range lock: see
// AppendWhole). Every open shares reading, writing and deleting, so an append
// never stops another process's rotation.
#include <windows.h>

#include <string>

#include "platform/LogFile.h"
#include "platform/win32/RegularFile.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The appends' lock: one byte at 2^62, where no log ever reaches.
constexpr DWORD kAppendLockOffsetHigh = 0x40000000;
// How long an append waits for it: by time, as a Sleep(1) may last a whole
// 16 ms tick on Windows.
constexpr ULONGLONG kAppendLockWaitMs = 50;

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class Win32LogFile final : public ILogFile {
 public:
  std::wstring UserStateFolder() override {
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size);
    if (length == 0 || length >= size) return {};
    folder.resize(length);
    return folder;
  }

  bool CreateFolders(const std::wstring& folder) override {
    if (folder.empty()) return false;
    // From the first separator after the drive or share on: the parts before
    // it exist or cannot be made.
    for (std::size_t at = folder.find(L'\\', 3); at != std::wstring::npos;
         at = folder.find(L'\\', at + 1)) {
      CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    return IsFolder(folder);
  }

  bool AppendWhole(const std::wstring& path, std::string_view bytes,
                   std::uint64_t& sizeAfter) override {
    // Reading too, as a byte-range lock needs read or write access, and write
    // access beyond appending would let a write land anywhere on Windows.
    // A file on disk only: a link in the log's place does not get our lines.
    std::uint32_t error = 0;
    const win32::UniqueHandle file =
        win32::OpenRegularFile(path, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                               kShareAll, OPEN_ALWAYS, error);
    if (!file.Valid()) return false;
    // Wine finds the end and writes there in two steps, so two processes can
    // write over each other's line: each append holds a byte-range lock far
    // past any data (no read is stopped by it) for its one write. Windows
    // needs none; there it costs nothing. A holder keeps it for one write
    // only, so the wait is short; past it the line is dropped, never split.
    OVERLAPPED region{};
    region.OffsetHigh = kAppendLockOffsetHigh;
    bool locked = false;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      locked = LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &region) != 0;
      if (locked || GetTickCount64() - start > kAppendLockWaitMs) break;
      Sleep(1);
    }
    if (!locked) return false;
    DWORD written = 0;
    const bool whole = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                 &written, nullptr) != 0 &&
                       written == bytes.size();
    LARGE_INTEGER size{};
    const bool sized = whole && GetFileSizeEx(file.Get(), &size) != 0;
    UnlockFileEx(file.Get(), 0, 1, 0, &region);
    if (!sized) return false;
    sizeAfter = static_cast<std::uint64_t>(size.QuadPart);
    return true;
  }

  bool RotateIfLarger(const std::wstring& path, const std::wstring& olderPath,
                      const std::wstring& lockPath, std::uint64_t bound) override {
    // The lock is the lock file opened with no sharing: a second opener is
    // refused at once, and the system lets it go when this process ends.
    std::uint32_t error = 0;
    const win32::UniqueHandle lock =
        win32::OpenRegularFile(lockPath, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, error);
    if (!lock.Valid()) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size <= bound) return false;
    return MoveFileExW(path.c_str(), olderPath.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }

  std::uint32_t CurrentProcessId() override {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
  }

  std::int64_t NowMilliseconds() override {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601-01-01.
    return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;
  }
};

}  // namespace

ILogFile& SystemLogFile() {
  static Win32LogFile logFile;
  return logFile;
}

}  // namespace platform
