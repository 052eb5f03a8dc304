// The diagnostic log's files with POSIX calls. Whole lines come from O_APPEND
// and one write(2) a line: the kernel puts each such write at the end of the
// file in one piece, whatever other processes append at the same moment.
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/common/Text.h"
#include "platform/linux/RegularFile.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class LinuxLogFile final : public ILogFile {
 public:
  std::wstring UserStateFolder() override {
    // Relative values are to be ignored, as the XDG base directories say.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return FromUtf8Escaped(state);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    std::string folder = home;
    if (folder.back() != '/') folder += '/';
    return FromUtf8Escaped(folder + ".local/state");
  }

  bool CreateFolders(const std::wstring& folder) override {
    const std::string path = ToUtf8(folder);
    if (path.empty()) return false;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      mkdir(path.substr(0, slash).c_str(), 0700);
    }
    mkdir(path.c_str(), 0700);
    return IsFolder(path);
  }

  bool AppendWhole(const std::wstring& path, std::string_view bytes,
                   std::uint64_t& sizeAfter) override {
    // A regular file only: another user's link in a shared folder does not
    // get our lines, and a FIFO in the log's place does not hold us up.
    std::uint32_t error = 0;
    const UniqueFd fd = OpenRegularFile(ToUtf8(path), O_WRONLY | O_APPEND | O_CREAT, 0600, error);
    if (!fd.Valid()) return false;
    ssize_t written = -1;
    do {
      written = write(fd.Get(), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) return false;
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) return false;
    sizeAfter = static_cast<std::uint64_t>(info.st_size);
    return true;
  }

  bool RotateIfLarger(const std::wstring& path, const std::wstring& olderPath,
                      const std::wstring& lockPath, std::uint64_t bound) override {
    std::uint32_t error = 0;
    const UniqueFd lock = OpenRegularFile(ToUtf8(lockPath), O_RDWR | O_CREAT, 0600, error);
    if (!lock.Valid() || flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Another process may have rotated between our append and the lock.
    const std::string file = ToUtf8(path);
    struct stat info {};
    if (lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) <= bound) {
      return false;
    }
    // A process that opened the file before the rename appends to the older
    // file: its line is kept there, whole.
    return rename(file.c_str(), ToUtf8(olderPath).c_str()) == 0;
  }

  std::uint32_t CurrentProcessId() override { return static_cast<std::uint32_t>(getpid()); }

  std::int64_t NowMilliseconds() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
};

}  // namespace

ILogFile& SystemLogFile() {
  static LinuxLogFile logFile;
  return logFile;
}

}  // namespace platform
