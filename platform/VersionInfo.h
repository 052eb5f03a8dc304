#pragma once
// The version record of an executable file: the binary version-information
// block that Windows keeps as a resource (nested records of length, value
// length, type and a UTF-16LE key, 32-bit aligned; a fixed file-info header,
// string tables per language and code page, a translation list). Here the block
// lives in the executable's own ELF section, so it is read from the file on
// disk: any executable can be asked, a freshly downloaded one included.
//
// Every read is bounds-checked; malformed input gives the failure value, never
// a read outside the data. All functions may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Name of the ELF section that carries the record.
inline constexpr const char* kVersionSectionName = ".dzversion";

// The three reads the version reader makes, and the user's language.
class IVersionInfo {
 public:
  virtual ~IVersionInfo() = default;
  // Size in bytes of the record of `path`; 0 when the file has none or cannot
  // be read.
  virtual std::uint32_t GetFileVersionInfoSize(const std::wstring& path) = 0;
  // Copies the record of `path` into `buffer` (at most `size` bytes). False
  // when the file cannot be read or has no record.
  virtual bool GetFileVersionInfo(const std::wstring& path, std::uint32_t size,
                                  std::vector<std::uint8_t>& buffer) = 0;
  // Finds the value at `subBlock` ("\" for the fixed file info,
  // "\VarFileInfo\Translation", "\StringFileInfo\041204b0\ProductVersion");
  // keys are matched without case. `value` is the value's bytes inside `block`
  // (a text value as UTF-16LE, its terminating zero included when the record
  // has one). False when there is no such value.
  virtual bool VerQueryValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                             std::span<const std::uint8_t>& value) = 0;
  // The user's default language identifier (a Windows LANGID).
  virtual std::uint16_t GetUserDefaultLangID() = 0;
};

// The real one: records from ELF files, the language from the locale.
IVersionInfo& SystemVersionInfo();

// --- Pure helpers, shared by the backend, the record generator and tests ---

// The record bytes in the version section of an ELF image (32- or 64-bit,
// little-endian). False when `image` is not such a file or has no record.
bool ExtractVersionRecord(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& record);

// The lookup behind VerQueryValue, on a record already in memory.
bool QueryVersionValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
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
