// The executable header of a file on disk: the file is read with pread, the
// bytes are parsed by the shared parser.
#include <fcntl.h>

#include <cstdint>

#include "platform/ExecutableHeaderReader.h"
#include "platform/common/Text.h"
#include "platform/linux/FileCopy.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

class FileExecutableHeaderReader final : public IExecutableHeaderReader {
 public:
  bool ReadExecutableHeader(const std::wstring& path, ExecutableHeader& header) override {
    const UniqueFd fd(open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    const auto read = [&fd](std::uint64_t offset, std::span<std::uint8_t> out) {
      return ReadAt(fd.Get(), out.data(), out.size(), offset);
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
