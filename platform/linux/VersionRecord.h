#pragma once
// The Linux backend's version records: the block lives in the executable's own
// ELF section. The section reader, the record lookup, the record builder (for
// the record generator and the tests) and the locale mapping. Pure functions,
// any thread; every read is bounds-checked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Name of the ELF section that carries the record.
inline constexpr const char* kVersionSectionName = ".dzversion";

// The record bytes in the version section of an ELF image (32- or 64-bit,
// little-endian). False when `image` is not such a file or has no record.
bool ExtractVersionRecord(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& record);

// The lookup behind IVersionInfo::QueryVersionValue, on a record in memory.
bool QueryRecordValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                      std::span<const std::uint8_t>& value);

// Windows language identifier for a POSIX locale name ("ko_KR.UTF-8", "de",
// "en_GB@euro"); 0x0409 for "C", "POSIX", empty and unknown names.
std::uint16_t LangIdFromLocaleName(const std::string& locale);

// What a version record is built from.
struct VersionRecordTable {
  std::uint16_t language = 0;
  std::uint16_t codePage = 0;
  std::vector<std::pair<std::wstring, std::wstring>> strings;  // name, value
};
struct VersionRecordContent {
  // Four 16-bit parts each; the fixed file info's file and product versions.
  std::uint16_t fileVersion[4] = {};
  std::uint16_t productVersion[4] = {};
  std::vector<VersionRecordTable> tables;
  // Translation list entries (language, code page), in file order. Written
  // only when `writeTranslation` is set.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  bool writeTranslation = true;
};

// Serialises a VS_VERSIONINFO block laid out as the Windows resource compiler
// lays it out.
std::vector<std::uint8_t> BuildVersionRecord(const VersionRecordContent& content);

// The program's own record for a four-part version text such as "1.0.1.0":
// language 0x0412, code page 0x04B0, product and file version, internal and
// original file name "DOZizizoz.exe".
std::vector<std::uint8_t> BuildProgramVersionRecord(const std::wstring& version);

}  // namespace platform
