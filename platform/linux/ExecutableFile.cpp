// The executable header of a file on disk: the file is read with pread, the
// bytes are parsed by the shared parser.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/ExecutableHeader.h"
#include "platform/Text.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

class FileExecutableHeaderReader final : public IExecutableHeaderReader {
 public:
  bool ReadExecutableHeader(const std::wstring& path, ExecutableHeader& header) override {
    const UniqueFd fd(open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    const auto read = [&fd](std::uint64_t offset, std::span<std::uint8_t> out) {
      std::uint8_t* data = out.data();
      std::size_t count = out.size();
      while (count > 0) {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
        const ssize_t got = pread(fd.Get(), data, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
      }
      return true;
    };
    return ParseExecutableHeader(read, header);
  }
};

}  // namespace

IExecutableHeaderReader& SystemExecutableHeaderReader() {
  static FileExecutableHeaderReader reader;
  return reader;
}

}  // namespace platform
