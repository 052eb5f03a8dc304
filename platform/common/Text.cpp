// UTF-8 to wide text and back, the same for every backend: wide text is
// UTF-16 where wchar_t is 16 bits (Windows), one code point a character where
// it is 32 bits (Linux).
#include "platform/common/Text.h"

#include <cstdint>

namespace platform {
namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

constexpr char32_t kReplacement = 0xFFFD;
// Bytes that are not UTF-8 are kept as U+DC00 plus the byte: lone low
// surrogates, which valid UTF-8 never decodes to.
constexpr char32_t kEscapeBase = 0xDC00;
constexpr char32_t kFirstEscape = 0xDC80;
constexpr char32_t kLastEscape = 0xDCFF;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

char32_t CodeOf(wchar_t unit) {
  if constexpr (kWideIsUtf16) return static_cast<std::uint16_t>(unit);
  return static_cast<char32_t>(unit);
}

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendWide(std::wstring& out, char32_t c) {
  if (kWideIsUtf16 && c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    return;
  }
  out.push_back(static_cast<wchar_t>(c));
}

// Hands each malformed sequence (its offset and length) to `bad`, which appends
// what stands for it.
template <typename OnMalformed>
std::wstring Decode(std::string_view bytes, OnMalformed bad) {
  std::wstring out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      ++i;
      continue;
    }
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, c = b0 & 0x07, minimum = 0x10000;
    }
    if (length == 0) {
      bad(out, i, 1);
      ++i;
      continue;
    }
    int taken = 1;
    while (taken < length && i + static_cast<std::size_t>(taken) < n) {
      const auto b = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(taken)]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
      ++taken;
    }
    if (taken != length || c < minimum || !IsScalar(c)) {
      // The maximal bad prefix goes as one, then the decoder resynchronises.
      bad(out, i, static_cast<std::size_t>(taken));
      i += static_cast<std::size_t>(taken);
      continue;
    }
    AppendWide(out, c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = CodeOf(text[i]);
    if (kWideIsUtf16 && IsHighSurrogate(unit) && i + 1 < text.size()) {
      const char32_t low = CodeOf(text[i + 1]);
      if (IsLowSurrogate(low)) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= kFirstEscape && unit <= kLastEscape) {
      out.push_back(static_cast<char>(unit - kEscapeBase));
      continue;
    }
    AppendUtf8(out, unit);  // an unpaired surrogate is not a scalar: U+FFFD
  }
  return out;
}

std::wstring FromUtf8(std::string_view bytes) {
  return Decode(bytes, [](std::wstring& out, std::size_t, std::size_t) {
    out.push_back(static_cast<wchar_t>(kReplacement));
  });
}

std::wstring FromUtf8Escaped(std::string_view bytes) {
  return Decode(bytes, [bytes](std::wstring& out, std::size_t at, std::size_t count) {
    for (std::size_t k = at; k < at + count; ++k) {
      out.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[k])));
    }
  });
}

}  // namespace platform
