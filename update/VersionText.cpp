#include "update/VersionText.h"

#include <algorithm>
#include <cwctype>
#include <limits>
#include <vector>

namespace {

// The platform's wide classification, plus the ASCII set in case the locale
// has not been set.
bool IsWhiteSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r' ||
         std::iswspace(static_cast<wint_t>(c)) != 0;
}

// Value of a decimal digit of any script the runtime's conversion accepts, or -1.
int DigitValue(wchar_t c) {
  // Zeros of the Unicode decimal-digit runs that the Windows runtime converts.
  static constexpr wchar_t kZeros[] = {
      L'0',    0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66, 0x0CE6,
      0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10,
  };
  for (wchar_t zero : kZeros) {
    if (c >= zero && c <= zero + 9) return static_cast<int>(c - zero);
  }
  return -1;
}

std::wstring Trim(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Fields 1 to 4: non-empty runs between dots; missing ones are empty.
std::vector<std::wstring> FirstFourFields(const std::wstring& text) {
  std::vector<std::wstring> fields;
  std::size_t at = 0;
  while (fields.size() < 4 && at < text.size()) {
    const std::size_t dot = text.find(L'.', at);
    const std::size_t stop = dot == std::wstring::npos ? text.size() : dot;
    if (stop > at) fields.push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  fields.resize(4);
  return fields;
}

}  // namespace

void NormalizeVersionText(std::wstring& versionText) {
  for (wchar_t& c : versionText) {
    if (c == L',') c = L'.';
  }
  std::erase(versionText, L' ');
}

bool IsFourPartVersion(std::wstring versionText) {
  return std::count(versionText.begin(), versionText.end(), L'.') == 3;
}

std::int32_t VersionFieldValue(const std::wstring& field) {
  std::size_t at = 0;
  while (at < field.size() && IsWhiteSpace(field[at])) ++at;
  bool negative = false;
  if (at < field.size() && (field[at] == L'+' || field[at] == L'-')) {
    negative = field[at] == L'-';
    ++at;
  }
  // Accumulate the magnitude, saturating well above the 32-bit range.
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::int64_t magnitude = 0;
  for (; at < field.size(); ++at) {
    const int digit = DigitValue(field[at]);
    if (digit < 0) break;
    magnitude = std::min(kCap, magnitude * 10 + digit);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t IsNewerVersion(std::wstring candidate, std::wstring reference) {
  candidate = Trim(candidate);
  reference = Trim(reference);
  if (!IsFourPartVersion(candidate) && !IsFourPartVersion(reference)) return 0;
  const std::vector<std::wstring> newer = FirstFourFields(candidate);
  const std::vector<std::wstring> older = FirstFourFields(reference);
  for (std::size_t k = 0; k < 4; ++k) {
    const std::int32_t referenceValue = VersionFieldValue(older[k]);
    const std::int32_t candidateValue = VersionFieldValue(newer[k]);
    if (candidateValue > referenceValue) return 1;
    if (candidateValue < referenceValue) return 0;
  }
  return 0;
}
