#pragma once
// Finding a section of a Windows executable (PE) by name in the bytes of its
// headers: where its file data lies, so a caller can read it from the file.
// Written once, no system call, bounds-checked (the headers come from a file
// that was just downloaded) and fuzzed. Any thread.
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// The file offset and size of the data of the section called `name` (at most
// 8 characters; the size without the padding to the file alignment) in a PE image whose first bytes
// are `headers`. False when the headers are not a PE image's, are cut short, or name no such
// section, or name it more than once.
bool FindPeSection(std::span<const std::uint8_t> headers, std::string_view name,
                   std::uint32_t& offset, std::uint32_t& size);

// The section that carries a Windows program's chain of succession records.
inline constexpr std::string_view kSuccessionSectionName = ".dzchain";

}  // namespace platform
