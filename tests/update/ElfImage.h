/*
 * Builds a complete ELF image in memory: file header, section bytes, section name table, then
 * section headers. MakeElf appends the pieces in file order, keeps the offset of each, and fills
 * in the header's section table fields last, when those offsets are known. Put writes the
 * multi-byte fields for both widths.
 */
#pragma once
// Minimal little-endian ELF files (32- or 64-bit) with an optional version
// section, for reader tests.
#include <cstdint>
#include <string>
#include <vector>

namespace updatetest {

// Stores the low `bytes` bytes of value, lowest first, and grows the buffer with zeros when the
// field ends past it: 0x0102 in 2 bytes becomes 02 01.
inline void Put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  if (out.size() < at + static_cast<std::size_t>(bytes))
    out.resize(at + static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// `section` goes into a section named `sectionName` (none when empty name).
inline std::vector<std::uint8_t> MakeElf(bool is64, const std::string& sectionName,
                                         const std::vector<std::uint8_t>& section) {
  const std::size_t headerSize = is64 ? 64 : 52;
  const std::size_t entrySize = is64 ? 64 : 40;
  std::vector<std::uint8_t> out(headerSize, 0);
  out[0] = 0x7F;
  out[1] = 'E';
  out[2] = 'L';
  out[3] = 'F';
  out[4] = is64 ? 2 : 1;
  out[5] = 1;
  out[6] = 1;
  Put(out, 16, 2, 2);              // ET_EXEC
  Put(out, 18, is64 ? 62 : 3, 2);  // machine
  Put(out, 20, 1, 4);              // version
  const std::size_t dataAt = headerSize;
  out.insert(out.end(), section.begin(), section.end());
  while (out.size() % 8 != 0) out.push_back(0);
  // The explicit lengths keep the NUL bytes, at which a plain literal would be cut.
  const std::string names = std::string("\0", 1) + sectionName + std::string("\0.shstrtab\0", 11);
  const std::size_t namesAt = out.size();
  out.insert(out.end(), names.begin(), names.end());
  while (out.size() % 8 != 0) out.push_back(0);
  const std::size_t sectionsAt = out.size();
  const bool withSection = !sectionName.empty();
  // Entry 0 stays zero, as ELF requires, and the name table is the last entry, hence index count -
  // 1 below.
  const std::size_t count = withSection ? 3 : 2;
  out.resize(sectionsAt + count * entrySize, 0);
  auto header = [&](std::size_t index, std::uint32_t name, std::uint32_t type, std::size_t offset,
                    std::size_t size) {
    const std::size_t at = sectionsAt + index * entrySize;
    Put(out, at, name, 4);
    Put(out, at + 4, type, 4);
    if (is64) {
      Put(out, at + 24, offset, 8);
      Put(out, at + 32, size, 8);
    } else {
      Put(out, at + 16, offset, 4);
      Put(out, at + 20, size, 4);
    }
  };
  // Offset past the leading NUL, the name and its NUL: 1 + 4 + 1 = 6 for a 4-letter name, 2 for an
  // empty one.
  const auto shstrtabName = static_cast<std::uint32_t>(1 + sectionName.size() + 1);
  if (withSection) {
    header(1, 1, 1, dataAt, section.size());
    header(2, shstrtabName, 3, namesAt, names.size());
  } else {
    header(1, shstrtabName, 3, namesAt, names.size());
  }
  if (is64) {
    Put(out, 0x28, sectionsAt, 8);
    Put(out, 0x34, headerSize, 2);
    Put(out, 0x3A, entrySize, 2);
    Put(out, 0x3C, count, 2);
    Put(out, 0x3E, count - 1, 2);
  } else {
    Put(out, 0x20, sectionsAt, 4);
    Put(out, 0x28, headerSize, 2);
    Put(out, 0x2E, entrySize, 2);
    Put(out, 0x30, count, 2);
    Put(out, 0x32, count - 1, 2);
  }
  return out;
}

}  // namespace updatetest
