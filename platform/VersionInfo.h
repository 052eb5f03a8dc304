#pragma once
// The version record of an executable file: the binary version-information
// block that Windows keeps as a resource (VS_VERSIONINFO: nested records of
// length, value length, type and a UTF-16LE key, 32-bit aligned; a fixed
// file-info header, string tables per language and code page, a translation
// list). It is read from the file on disk, so any executable can be asked, a
// freshly downloaded one included.
//
// Every read is bounds-checked; malformed input gives the failure value, never
// a read outside the data. All functions may be called from any thread.
//
// A backend provides IVersionInfo and SystemVersionInfo(): the record from its
// own executables (the resource on Windows, an ELF section on Linux), the lookup
// and the user's language.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The three reads the version reader makes, and the user's language.
class IVersionInfo {
 public:
  virtual ~IVersionInfo() = default;
  // GetFileVersionInfoSize: size in bytes of the record of `path`; 0 when the
  // file has none or cannot be read.
  virtual std::uint32_t GetVersionInfoSize(const std::wstring& path) = 0;
  // GetFileVersionInfo: copies the record of `path` into `buffer` (at most
  // `size` bytes). False when the file cannot be read or has no record.
  virtual bool GetVersionInfo(const std::wstring& path, std::uint32_t size,
                              std::vector<std::uint8_t>& buffer) = 0;
  // VerQueryValue: finds the value at `subBlock` ("\" for the fixed file info,
  // "\VarFileInfo\Translation", "\StringFileInfo\041204b0\ProductVersion");
  // keys are matched without case. `value` is the value's bytes inside `block`
  // (a text value as UTF-16LE, its terminating zero included when the record
  // has one). False when there is no such value.
  virtual bool QueryVersionValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                                 std::span<const std::uint8_t>& value) = 0;
  // The user's default language identifier (a Windows LANGID).
  virtual std::uint16_t GetUserDefaultLangID() = 0;
};

// The real one of this platform.
IVersionInfo& SystemVersionInfo();

}  // namespace platform
