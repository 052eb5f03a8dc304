// Fuzzes the version-record reader: the ELF section walk and the record lookup,
// both on whole files and on bare records.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/VersionInfo.h"
#include "platform/linux/VersionRecord.h"

namespace {

void QueryAll(std::span<const std::uint8_t> block) {
  static const wchar_t* const kPaths[] = {
      L"\\",
      L"\\VarFileInfo\\Translation",
      L"\\StringFileInfo\\041204b0\\ProductVersion",
      L"\\StringFileInfo\\040904B0\\FileVersion",
      L"\\\\StringFileInfo\\\\041204b0\\\\",
  };
  for (const wchar_t* path : kPaths) {
    std::span<const std::uint8_t> value;
    if (platform::QueryRecordValue(block, path, value)) {
      // The value must lie inside the block.
      if (!value.empty() && (value.data() < block.data() ||
                             value.data() + value.size() > block.data() + block.size())) {
        __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> record;
  if (platform::ExtractVersionRecord(input, record)) QueryAll(record);
  QueryAll(input);
  return 0;
}
