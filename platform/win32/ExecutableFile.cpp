// The executable header of a file on disk: the file is read with ReadFile at
// explicit offsets, the bytes are parsed by the shared parser. The file is
// opened for reading only and shared with every other use, so the running
// program's own file can be read too.
#include "platform/win32/ExecutableFile.h"

#include <algorithm>

#include "platform/ExecutableHeaderReader.h"
#include "platform/win32/Win32Handle.h"

namespace platform {

namespace win32 {

bool ReadFileAt(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::uint8_t* data = out.data();
  std::size_t count = out.size();
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(file, data, wanted, &got, &at) || got == 0) return false;
    data += got;
    count -= got;
    offset += got;
  }
  return true;
}

}  // namespace win32

namespace {

class FileExecutableHeaderReader final : public IExecutableHeaderReader {
 public:
  bool ReadExecutableHeader(const std::wstring& path, ExecutableHeader& header) override {
    const win32::UniqueHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return false;
    return ParseExecutableHeader(
        [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
          return win32::ReadFileAt(file.Get(), offset, out);
        },
        header);
  }
};

}  // namespace

IExecutableHeaderReader& SystemExecutableHeaderReader() {
  static FileExecutableHeaderReader reader;
  return reader;
}

}  // namespace platform
