#pragma once
// Version records (the VS_VERSIONINFO block, see VersionInfo.h) in memory: the
// one lookup every backend reads them with, and the writer that lays a record
// out as the Windows resource compiler does (for the Linux build's own record
// and for tests). Plain C++ with no system call, built into every backend and
// fuzzed on Linux. Pure functions, any thread.
//
// The lookup trusts no length in the record: each record must lie inside its
// parent, its key must end inside it and its value must lie inside it, so
// that whatever the bytes say, nothing outside `block` is read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The lookup behind IVersionInfo::QueryVersionValue, on a record in memory:
// the root record must be "VS_VERSION_INFO" and lie inside `block` (bytes
// after it are ignored). False for a path that is not there or for a record
// that is malformed on the way to it.
bool QueryRecordValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                      std::span<const std::uint8_t>& value);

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
