// UTF-8 <-> UTF-16. wchar_t is 16 bits here, so code points above U+FFFF are
// surrogate pairs; an unpaired surrogate becomes U+FFFD as the contract says.
#include "platform/Text.h"

namespace platform {
namespace {

// Converts text between UTF-16 and UTF-8 one code point at a time, replacing malformed input
// instead of failing. ToUtf8 joins surrogate pairs and leaves the encoding to AppendUtf8; FromUtf8
// decodes and checks each sequence before AppendUtf16 splits it into units. Both directions use
// IsScalar to refuse surrogates and values past U+10FFFF.
constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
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

// Expects a scalar value, which FromUtf8 has checked by then.
void AppendUtf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
    return;
  }
  // The remaining 20 bits are split in halves: U+1F600 leaves 0xF600, giving D83D and DE00.
  c -= 0x10000;
  out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Reverses that split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, unit);  // an unpaired surrogate is not a scalar: U+FFFD
  }
  return out;
}

std::wstring FromUtf8(std::string_view bytes) {
  std::wstring out;
  // Enough for any input, since no byte yields more than one unit.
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
    // C0 and C1 are left out because they could only start overlong forms; bytes from F5 up would
    // exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, c = b0 & 0x07, minimum = 0x10000;
    }
    if (length == 0) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    int taken = 1;
    while (taken < length && i + static_cast<std::size_t>(taken) < n) {
      const auto b = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(taken)]);
      // The byte that breaks a sequence is not consumed: E2 82 41 gives one U+FFFD and then the
      // letter A.
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
      ++taken;
    }
    // Catches cut-off sequences, overlong ones such as E0 80 80, and encoded surrogates such as ED
    // A0 80.
    if (taken != length || c < minimum || !IsScalar(c)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += static_cast<std::size_t>(taken);
      continue;
    }
    AppendUtf16(out, c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace platform
