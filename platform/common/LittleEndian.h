#pragma once
// Little-endian fields of the formats the shared readers take apart (PE
// headers, DIBs, icon directories). The caller has checked that the bytes are
// there. Backend code only; any thread.
#include <cstdint>

namespace platform {

inline std::uint16_t Le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace platform
