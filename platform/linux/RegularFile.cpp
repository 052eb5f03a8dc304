#include "platform/linux/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/ErrorCode.h"

namespace platform {

UniqueFd OpenRegularFile(const std::string& path, int flags, mode_t mode, std::uint32_t& error) {
  // O_NONBLOCK: a FIFO opened for writing would wait for a reader, and reads
  // of one for a writer, for ever.
  UniqueFd fd(open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.Valid()) return (error = FailureCode(static_cast<std::uint32_t>(errno))), UniqueFd();
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) {
    return (error = FailureCode(static_cast<std::uint32_t>(errno))), UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    error = static_cast<std::uint32_t>(S_ISDIR(info.st_mode) ? EISDIR : ENXIO);
    return UniqueFd();
  }
  const int status = fcntl(fd.Get(), F_GETFL);
  if (status < 0 || fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return (error = FailureCode(static_cast<std::uint32_t>(errno))), UniqueFd();
  }
  return fd;
}

bool ClearNonRegular(const std::string& path, std::uint32_t& error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    return (error = FailureCode(static_cast<std::uint32_t>(errno))), false;
  }
  if (S_ISREG(info.st_mode)) return true;
  const int removed = S_ISDIR(info.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
  if (removed != 0 && errno != ENOENT) {
    return (error = FailureCode(static_cast<std::uint32_t>(errno))), false;
  }
  return true;
}

}  // namespace platform
