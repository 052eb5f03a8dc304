#include "text/CoreText.h"

#include <algorithm>
#include <cwctype>
#include <limits>

bool IsWhiteSpace(wchar_t c) {
  return c == L' ' || (c >= L'\t' && c <= L'\r') || std::iswspace(static_cast<wint_t>(c)) != 0;
}

std::wstring TrimWhiteSpace(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::wstring RemoveAll(const std::wstring& text, const std::wstring& part) {
  // An empty part would be found at the same place forever, since the search would not move on.
  if (part.empty()) return text;
  std::wstring out;
  std::size_t from = 0;
  // Removing "ab" from "aabb" copies "a", jumps to index 3 and copies "b"; the resulting "ab" is
  // not searched again.
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, from)) {
    out.append(text, from, at - from);
    from = at + part.size();
  }
  out.append(text, from, std::wstring::npos);
  return out;
}

int DecimalDigitValue(wchar_t c) {
  static constexpr wchar_t kZeros[] = {
      L'0',   0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66,
      0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10,
  };
  for (const wchar_t zero : kZeros) {
    // Each run is ten consecutive code points, so 0x0663 gives 0x0663 - 0x0660 = 3.
    if (c >= zero && c <= zero + 9) return static_cast<int>(c - zero);
  }
  return -1;
}

std::int32_t DecimalToInt32(const std::wstring& text) {
  std::size_t at = 0;
  while (at < text.size() && IsWhiteSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
    negative = text[at] == L'-';
    ++at;
  }
  // The magnitude stops growing once it is past either limit.
  constexpr std::int64_t kPastLimit = std::int64_t{1} << 32;
  std::int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const int digit = DecimalDigitValue(text[at]);
    if (digit < 0) break;
    // The cap keeps the product within 64 bits however long the text is. "99999999999" stops at
    // 4294967296 and is then clamped to 2147483647.
    magnitude = std::min(kPastLimit, magnitude * 10 + digit);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

bool LeadingAsciiDecimal(std::wstring_view text, std::uint64_t& value, std::size_t& digits) {
  std::uint64_t read = 0;
  std::size_t count = 0;
  for (; count < text.size() && text[count] >= L'0' && text[count] <= L'9'; ++count) {
    const auto digit = static_cast<std::uint64_t>(text[count] - L'0');
    if (read > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    read = read * 10 + digit;
  }
  if (count == 0) return false;
  value = read;
  digits = count;
  return true;
}

wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - (L'a' - L'A') : c; }

void MakeUpperAscii(std::wstring& text) {
  for (wchar_t& c : text) c = UpperAscii(c);
}

bool EqualsIgnoringAsciiCase(const std::wstring& left, const std::wstring& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (UpperAscii(left[i]) != UpperAscii(right[i])) return false;
  }
  return true;
}
