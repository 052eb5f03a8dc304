#include "platform/common/PeSections.h"

#include <cstring>

namespace platform {
namespace {

std::uint32_t U16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8;
}
std::uint32_t U32(std::span<const std::uint8_t> in, std::size_t at) {
  return U16(in, at) | U16(in, at + 2) << 16;
}

constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kFileHeaderSize = 20;

}  // namespace

bool FindPeSection(std::span<const std::uint8_t> headers, std::string_view name,
                   std::uint32_t& offset, std::uint32_t& size) {
  if (name.empty() || name.size() > 8) return false;
  if (headers.size() < 0x40 || headers[0] != 'M' || headers[1] != 'Z') return false;
  const std::size_t pe = U32(headers, 0x3C);
  if (pe > headers.size() || headers.size() - pe < 4 + kFileHeaderSize) return false;
  if (std::memcmp(headers.data() + pe, "PE\0\0", 4) != 0) return false;
  const std::size_t sections = U16(headers, pe + 4 + 2);
  const std::size_t optionalSize = U16(headers, pe + 4 + 16);
  const std::size_t table = pe + 4 + kFileHeaderSize + optionalSize;
  if (table > headers.size() || (headers.size() - table) / kSectionHeaderSize < sections) {
    return false;
  }
  bool found = false;
  for (std::size_t i = 0; i < sections; ++i) {
    const std::size_t at = table + i * kSectionHeaderSize;
    std::size_t length = 0;
    while (length < 8 && headers[at + length] != 0) ++length;
    const std::string_view sectionName(reinterpret_cast<const char*>(headers.data() + at), length);
    if (sectionName != name) continue;
    if (found) return false;
    found = true;
    // The file data is padded to the file alignment; the virtual size is the
    // data's own size (when the linker gives one).
    const std::uint32_t virtualSize = U32(headers, at + 8);
    const std::uint32_t rawSize = U32(headers, at + 16);
    size = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
    offset = U32(headers, at + 20);
  }
  return found;
}

}  // namespace platform
