// The version resource of a file: its bytes from the system's version
// functions, looked up with the shared walker (platform/common/VersionRecord.h)
// rather than VerQueryValueW, which follows the record's own lengths wherever
// they point.
#include <windows.h>

#include "platform/VersionInfo.h"
#include "platform/common/VersionRecord.h"

namespace platform {
namespace {

class Win32VersionInfo final : public IVersionInfo {
 public:
  std::uint32_t GetVersionInfoSize(const std::wstring& path) override {
    DWORD ignored = 0;
    return GetFileVersionInfoSizeW(path.c_str(), &ignored);
  }

  // The buffer the system asks for is larger than the record (room it keeps
  // for converted text); the walker reads only the record at its start.
  bool GetVersionInfo(const std::wstring& path, std::uint32_t size,
                      std::vector<std::uint8_t>& buffer) override {
    if (size == 0) return false;
    buffer.assign(size, 0);
    return GetFileVersionInfoW(path.c_str(), 0, size, buffer.data()) != 0;
  }

  bool QueryVersionValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                         std::span<const std::uint8_t>& value) override {
    return QueryRecordValue(block, subBlock, value);
  }

  std::uint16_t GetUserDefaultLangID() override { return ::GetUserDefaultLangID(); }
};

}  // namespace

IVersionInfo& SystemVersionInfo() {
  static Win32VersionInfo info;
  return info;
}

}  // namespace platform
