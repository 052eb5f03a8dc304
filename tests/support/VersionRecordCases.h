#pragma once
// Version records whose lengths lie, for the version reader on every backend
// (an ELF section on Linux, a resource on Windows): each is a well-formed
// record for 1.0.2.0 with one length changed, and the ProductVersion the
// reader must give for it. A record that is malformed on the way to a value
// gives no value; none may make the reader look outside the record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/VersionRecord.h"

namespace testsupport {

struct VersionRecordCase {
  const char* name;
  std::vector<std::uint8_t> record;
  std::wstring productVersion;
};

// Where the record keyed `key` starts: its key follows the three 16-bit
// lengths and type.
inline std::size_t RecordAt(const std::vector<std::uint8_t>& record, const std::u16string& key) {
  std::vector<std::uint8_t> pattern;
  for (const char16_t unit : key + u'\0') {
    pattern.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    pattern.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  for (std::size_t at = 6; at + pattern.size() <= record.size(); at += 2) {
    if (std::equal(pattern.begin(), pattern.end(),
                   record.begin() + static_cast<std::ptrdiff_t>(at)))
      return at - 6;
  }
  return 0;
}

inline std::uint16_t Get16(const std::vector<std::uint8_t>& record, std::size_t at) {
  return static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
}

// The record with the 16-bit field at `offset` (0 the length, 2 the value
// length) of the record keyed `key` set to `value`.
inline std::vector<std::uint8_t> WithField(const std::u16string& key, std::size_t offset,
                                           std::uint16_t value) {
  std::vector<std::uint8_t> record = platform::BuildProgramVersionRecord(L"1.0.2.0");
  const std::size_t at = RecordAt(record, key) + offset;
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return record;
}

inline std::vector<VersionRecordCase> VersionRecordCases() {
  const std::vector<std::uint8_t> good = platform::BuildProgramVersionRecord(L"1.0.2.0");
  const std::uint16_t valueLength = Get16(good, RecordAt(good, u"ProductVersion") + 2);
  const std::uint16_t stringLength = Get16(good, RecordAt(good, u"ProductVersion"));
  constexpr std::size_t kLength = 0;
  constexpr std::size_t kValueLength = 2;
  return {
      {"well formed", good, L"1.0.2.0"},
      // The value's own zero still ends the text: only the bounds show the fault.
      {"text value runs past its record into the next",
       WithField(u"ProductVersion", kValueLength, static_cast<std::uint16_t>(valueLength + 12)),
       L""},
      {"string runs past its table",
       WithField(u"ProductVersion", kLength, static_cast<std::uint16_t>(stringLength + 64)), L""},
      {"table runs past the end of the record", WithField(u"041204B0", kLength, 0xFFF0), L""},
      {"record runs past the end of the data", WithField(u"VS_VERSION_INFO", kLength, 0xFFFC), L""},
      {"record shorter than its own header", WithField(u"VS_VERSION_INFO", kLength, 4), L""},
      {"zero length before the value", WithField(u"OriginalFilename", kLength, 0), L""},
      {"length ends inside the key", WithField(u"OriginalFilename", kLength, 8), L""},
      {"length wraps when it is aligned", WithField(u"OriginalFilename", kLength, 0xFFFF), L""},
      // Twice 0x8008 characters is the right size in 16 bits.
      {"text value length wraps in 16 bits",
       WithField(u"ProductVersion", kValueLength, static_cast<std::uint16_t>(0x8000 + valueLength)),
       L""},
      {"translation list runs past its record", WithField(u"Translation", kValueLength, 0x100),
       L""},
      {"key does not end inside its record", WithField(u"Translation", kLength, 6 + 22), L""},
  };
}

}  // namespace testsupport
