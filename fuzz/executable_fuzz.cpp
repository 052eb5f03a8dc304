// Fuzzes the executable header parser: it reads only inside the input, and
// what it accepts is one of the kinds it knows.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/common/ExecutableHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ExecutableHeader header;
  if (!platform::ParseExecutableHeader(std::span<const std::uint8_t>(data, size), header)) {
    return 0;
  }
  if (header.wordBits != 32 && header.wordBits != 64) __builtin_trap();
  const bool pe = header.format == platform::ExecutableFormat::Pe;
  if (pe != (data[0] == 'M') || (pe && header.bigEndian)) __builtin_trap();
  if (!pe && (header.certificateTableOffset != 0 || header.certificateTableSize != 0)) {
    __builtin_trap();
  }
  return 0;
}
