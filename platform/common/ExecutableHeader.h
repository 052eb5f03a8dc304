#pragma once
// The header of an executable file: which machine it was built for and its
// word size, read from a PE image (COFF header and optional header) or an ELF
// file (identification bytes and e_machine). A program of one machine type
// cannot run as a program of another, so a downloaded copy is compared with
// the running program before it may replace it.
//
// The parser is plain C++ (ExecutableHeader.cpp beside this header), shared
// by every backend and fuzzed: it reads only through the reader it is given,
// checks every offset, and fails on anything it does not know. Pure, any
// thread. Each backend's IExecutableHeaderReader (platform/ExecutableHeaderReader.h)
// only opens and reads the file.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace platform {

enum class ExecutableFormat : std::uint8_t { Pe, Elf };

struct ExecutableHeader {
  ExecutableFormat format = ExecutableFormat::Pe;
  // The COFF header's Machine (IMAGE_FILE_MACHINE_*) or the ELF e_machine (EM_*).
  std::uint16_t machine = 0;
  // 32 or 64: the PE optional header's magic (PE32, PE32+) or the ELF class.
  std::uint8_t wordBits = 0;
  // ELF data encoding; a PE image is always little-endian.
  bool bigEndian = false;
  // PE only: the certificate table's data directory entry (a file offset, not
  // an address, and a size); both 0 when the image has none.
  std::uint32_t certificateTableOffset = 0;
  std::uint32_t certificateTableSize = 0;

  bool operator==(const ExecutableHeader&) const = default;
};

inline constexpr std::uint16_t kPeMachineI386 = 0x014C;
inline constexpr std::uint16_t kPeMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kPeMachineArm64 = 0xAA64;
inline constexpr std::uint16_t kElfMachine386 = 3;
inline constexpr std::uint16_t kElfMachineX86_64 = 62;
inline constexpr std::uint16_t kElfMachineAarch64 = 183;

// Fills `out` with the file's bytes at `offset`; false when the file holds
// fewer bytes there or cannot be read.
using ExecutableByteReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// False when the bytes are not a PE image or ELF file this parser knows, or a
// part of the header lies outside the file.
bool ParseExecutableHeader(const ExecutableByteReader& read, ExecutableHeader& header);
bool ParseExecutableHeader(std::span<const std::uint8_t> file, ExecutableHeader& header);

}  // namespace platform
