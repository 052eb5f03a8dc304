#include "platform/common/ExecutableHeader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/common/LittleEndian.h"

namespace platform {
namespace {

std::uint16_t Be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// Image layout (winnt.h): the DOS header's e_lfanew, then at that offset the
// signature, the COFF file header and the optional header.
constexpr std::uint64_t kNewHeaderField = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kCertificateDirectory = 4;

bool ParsePe(const ExecutableByteReader& read, ExecutableHeader& header) {
  std::array<std::uint8_t, 4> field{};
  if (!read(kNewHeaderField, field)) return false;
  const std::uint64_t pe = Le32(field.data());

  std::array<std::uint8_t, 4 + kCoffHeaderSize> coff{};
  if (!read(pe, coff) || std::memcmp(coff.data(), "PE\0\0", 4) != 0) return false;
  const std::uint16_t machine = Le16(coff.data() + 4);
  const std::uint16_t optionalSize = Le16(coff.data() + 4 + 16);

  // The optional header up to the end of the certificate table's entry; a
  // shorter one ends before the entries it does not have.
  const std::uint64_t optional = pe + coff.size();
  std::array<std::uint8_t, 112 + 8 * (kCertificateDirectory + 1)> image{};
  const std::size_t readable = std::min<std::size_t>(optionalSize, image.size());
  if (readable < 2 || !read(optional, std::span<std::uint8_t>(image.data(), readable))) {
    return false;
  }
  const std::uint16_t magic = Le16(image.data());
  std::size_t countAt = 0;
  if (magic == kPe32Magic) {
    header.wordBits = 32;
    countAt = 92;
  } else if (magic == kPe32PlusMagic) {
    header.wordBits = 64;
    countAt = 108;
  } else {
    return false;
  }
  header.format = ExecutableFormat::Pe;
  header.machine = machine;
  header.bigEndian = false;
  header.certificateTableOffset = 0;
  header.certificateTableSize = 0;
  const std::size_t entryAt = countAt + 4 + 8 * kCertificateDirectory;
  if (readable >= entryAt + 8 && Le32(image.data() + countAt) > kCertificateDirectory) {
    header.certificateTableOffset = Le32(image.data() + entryAt);
    header.certificateTableSize = Le32(image.data() + entryAt + 4);
  }
  return true;
}

// ELF identification (e_ident) and e_machine, at the same offsets in both
// classes.
bool ParseElf(const ExecutableByteReader& read, ExecutableHeader& header) {
  std::array<std::uint8_t, 20> ident{};
  if (!read(0, ident)) return false;
  const std::uint8_t elfClass = ident[4];
  const std::uint8_t encoding = ident[5];
  const std::uint8_t version = ident[6];
  if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2) || version != 1) {
    return false;
  }
  header.format = ExecutableFormat::Elf;
  header.wordBits = elfClass == 1 ? 32 : 64;
  header.bigEndian = encoding == 2;
  header.machine = header.bigEndian ? Be16(ident.data() + 18) : Le16(ident.data() + 18);
  header.certificateTableOffset = 0;
  header.certificateTableSize = 0;
  return true;
}

}  // namespace

bool ParseExecutableHeader(const ExecutableByteReader& read, ExecutableHeader& header) {
  std::array<std::uint8_t, 4> magic{};
  if (!read(0, magic)) return false;
  ExecutableHeader parsed;
  bool known = false;
  if (magic[0] == 'M' && magic[1] == 'Z') {
    known = ParsePe(read, parsed);
  } else if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
    known = ParseElf(read, parsed);
  }
  if (known) header = parsed;
  return known;
}

bool ParseExecutableHeader(std::span<const std::uint8_t> file, ExecutableHeader& header) {
  return ParseExecutableHeader(
      [file](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > file.size() || file.size() - offset < out.size()) return false;
        std::memcpy(out.data(), file.data() + offset, out.size());
        return true;
      },
      header);
}

}  // namespace platform
