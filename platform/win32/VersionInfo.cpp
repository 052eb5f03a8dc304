// The version resource through the system's version functions. VerQueryValueW
// answers with a pointer into the block it is given; the answer counts only
// when the whole value lies inside that block.
#include <windows.h>

#include <cwctype>

#include "platform/VersionInfo.h"

namespace platform {
namespace {

class Win32VersionInfo final : public IVersionInfo {
 public:
  std::uint32_t GetVersionInfoSize(const std::wstring& path) override {
    DWORD ignored = 0;
    return GetFileVersionInfoSizeW(path.c_str(), &ignored);
  }

  bool GetVersionInfo(const std::wstring& path, std::uint32_t size,
                      std::vector<std::uint8_t>& buffer) override {
    if (size == 0) return false;
    buffer.assign(size, 0);
    return GetFileVersionInfoW(path.c_str(), 0, size, buffer.data()) != 0;
  }

  bool QueryVersionValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                         std::span<const std::uint8_t>& value) override {
    if (block.empty()) return false;
    void* found = nullptr;
    UINT length = 0;
    // The block is only read; the signature takes a non-const pointer.
    if (!VerQueryValueW(const_cast<std::uint8_t*>(block.data()), subBlock.c_str(), &found,
                        &length) ||
        found == nullptr) {
      return false;
    }
    const auto* start = static_cast<const std::uint8_t*>(found);
    // Text values are counted in characters, the fixed and binary ones in bytes.
    std::wstring key = subBlock;
    for (wchar_t& c : key) c = static_cast<wchar_t>(towlower(c));
    const bool text = key.find(L"stringfileinfo") != std::wstring::npos;
    const std::size_t bytes = text ? std::size_t{length} * sizeof(wchar_t) : std::size_t{length};
    if (start < block.data() || start + bytes > block.data() + block.size()) return false;
    value = std::span<const std::uint8_t>(start, bytes);
    return true;
  }

  std::uint16_t GetUserDefaultLangID() override { return ::GetUserDefaultLangID(); }
};

}  // namespace

IVersionInfo& SystemVersionInfo() {
  static Win32VersionInfo info;
  return info;
}

}  // namespace platform
