#pragma once
// The Linux backend's version records: the block lives in the executable's own
// ELF section. The section reader and the locale mapping; the lookup and the
// record writer are shared by every backend (platform/common/VersionRecord.h). Pure
// functions, any thread; every read is bounds-checked.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/common/VersionRecord.h"

namespace platform {

// Name of the ELF section that carries the record.
inline constexpr const char* kVersionSectionName = ".dzversion";

// The record bytes in the version section of an ELF image (32- or 64-bit,
// little-endian). False when `image` is not such a file or has no record.
bool ExtractVersionRecord(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& record);

// Windows language identifier for a POSIX locale name ("ko_KR.UTF-8", "de",
// "en_GB@euro"); 0x0409 for "C", "POSIX", empty and unknown names.
std::uint16_t LangIdFromLocaleName(const std::string& locale);

}  // namespace platform
