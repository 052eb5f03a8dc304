/*
 * Looks up one named text in a file's version record. GetFileVersionString loads the record into a
 * buffer, decodes its translation list, lets ChooseTranslation pick one entry for the user's
 * language, and builds from that entry the path of the string block to query. TextOf then turns
 * the bytes found into a wide string. Each step needs the one before it, and a failed step ends
 * the call with the empty text.
 */
#include "update/VersionReader.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/common/Text.h"

namespace {

constexpr const wchar_t* kKnownNames[] = {
    L"CompanyName",    L"FileDescription",  L"FileVersion",  L"InternalName",
    L"LegalCopyright", L"OriginalFileName", L"ProductName",  L"ProductVersion",
    L"Comments",       L"LegalTrademarks",  L"PrivateBuild", L"SpecialBuild",
};

struct Translation {
  std::uint16_t language;
  std::uint16_t codePage;
};

std::vector<Translation> ReadTranslations(std::span<const std::uint8_t> value) {
  std::vector<Translation> list;
  // Each entry takes four bytes, low byte first: 09 04 B0 04 gives language 0x0409 and code page
  // 0x04B0. A tail shorter than four bytes is ignored.
  for (std::size_t at = 0; at + 4 <= value.size(); at += 4) {
    list.push_back({static_cast<std::uint16_t>(value[at] | (value[at + 1] << 8)),
                    static_cast<std::uint16_t>(value[at + 2] | (value[at + 3] << 8))});
  }
  return list;
}

// The seven passes; the first that finds an entry decides.
const Translation* ChooseTranslation(const std::vector<Translation>& list, std::uint16_t user) {
  using Rule = bool (*)(std::uint16_t language, std::uint16_t user);
  // Order is priority: with user 0x0412 and a list of 0x0409, 0x0812, the exact pass finds nothing
  // and the low-byte pass picks 0x0812.
  static constexpr Rule kPasses[] = {
      [](std::uint16_t language, std::uint16_t u) { return language == u; },
      [](std::uint16_t language, std::uint16_t u) { return (language & 0xFF) == (u & 0xFF); },
      [](std::uint16_t language, std::uint16_t) { return language == 0x0000; },
      [](std::uint16_t language, std::uint16_t) { return (language & 0xFF) == 0; },
      [](std::uint16_t language, std::uint16_t) { return language == 0x0009; },
      [](std::uint16_t language, std::uint16_t) { return (language & 0xFF) == 9; },
  };
  for (Rule pass : kPasses) {
    for (const Translation& entry : list) {
      if (pass(entry.language, user)) return &entry;
    }
  }
  // The seventh pass: the first entry, whatever its language. The pointer refers into `list`, so
  // the caller must keep that vector alive and unchanged.
  return list.empty() ? nullptr : &list.front();
}

// The value is UTF-16LE up to its zero, whatever the width of wchar_t.
std::wstring TextOf(std::span<const std::uint8_t> value) {
  std::u16string units;
  // Stops at the end of the value too, so a text without a zero is still bounded.
  for (std::size_t at = 0; at + 2 <= value.size(); at += 2) {
    const auto unit = static_cast<char16_t>(value[at] | (value[at + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return platform::FromUtf16(units);
}

}  // namespace

std::wstring GetFileVersionString(platform::IVersionInfo& versionInfo, std::wstring filePath,
                                  std::wstring keyName) {
  const std::uint32_t size = versionInfo.GetVersionInfoSize(filePath);
  if (size == 0) return {};
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size);
  if (!versionInfo.GetVersionInfo(filePath, size, buffer)) return {};

  std::span<const std::uint8_t> translationValue;
  std::vector<Translation> translations;
  if (versionInfo.QueryVersionValue(buffer, L"\\VarFileInfo\\Translation", translationValue)) {
    translations = ReadTranslations(translationValue);
  }
  // Without a translation list there is no block to look in.
  const Translation* chosen = ChooseTranslation(translations, versionInfo.GetUserDefaultLangID());
  if (chosen == nullptr) return {};

  // The longest prefix is 25 characters plus the terminator, as both numbers are 16-bit and print
  // as four hex digits each.
  wchar_t prefix[32];
  std::swprintf(prefix, 32, L"\\StringFileInfo\\%04x%04x\\",
                static_cast<unsigned>(chosen->language), static_cast<unsigned>(chosen->codePage));
  const wchar_t* matched = nullptr;
  for (const wchar_t* name : kKnownNames) {
    // The match is exact, case included: "productversion" finds nothing.
    if (keyName == name) {
      matched = name;
      break;
    }
  }
  if (matched == nullptr) return {};

  std::span<const std::uint8_t> value;
  if (!versionInfo.QueryVersionValue(buffer, std::wstring(prefix) + matched, value)) return {};
  return TextOf(value);
}
