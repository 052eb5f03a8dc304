#pragma once
// Text at the platform boundary. The core keeps text as std::wstring; the Linux
// backend speaks UTF-8 to the system.
//
// All conversions are total: malformed UTF-8 becomes U+FFFD per bad sequence
// and unpaired or out-of-range code points become U+FFFD, so none can fail.
// Names the system keeps as bytes (file and process names, arguments) are the
// exception, see FromUtf8Escaped. Pure functions, safe on any thread.
//
// The conversions are plain C++ (Text.cpp beside this header), shared by every
// backend and used by the core.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// U+DC80 to U+DCFF, which only FromUtf8Escaped makes, become the byte they
// stand for, so an escaped name goes back to the system as it came.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);
// As FromUtf8 for valid UTF-8, but each byte of a malformed sequence becomes
// U+DC00 plus the byte (U+DC80 to U+DCFF), so two different byte strings never
// read as the same text: names that are not UTF-8 stay distinct and compare
// equal only to themselves.
std::wstring FromUtf8Escaped(std::string_view bytes);

// UTF-16 code units, as files carry text (version records), as wide text, and
// back. wchar_t is 16 bits on Windows: the units are kept as they are there.
// Where it is 32 bits a surrogate pair becomes one character and a character
// beyond U+FFFF two units. Unpaired surrogates stay as they are either way.
// Inline and the same for every backend.
inline std::wstring FromUtf16(std::u16string_view units) {
  std::wstring text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t high = units[i];
    if constexpr (sizeof(wchar_t) > 2) {
      if (high >= 0xD800 && high <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        text.push_back(static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) +
                                            (static_cast<char32_t>(units[i + 1]) - 0xDC00)));
        ++i;
        continue;
      }
    }
    text.push_back(static_cast<wchar_t>(high));
  }
  return text;
}

inline std::u16string ToUtf16(std::wstring_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (const wchar_t wide : text) {
    auto c = static_cast<char32_t>(wide);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

}  // namespace platform
