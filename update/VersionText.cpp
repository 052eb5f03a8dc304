/*
 * Compares version texts field by field as numbers, so that 10 ranks above 9. IsNewerVersion trims
 * both texts, checks their shape, splits them and lets the first differing field decide. It does
 * not normalize: text with commas must go through NormalizeVersionText first.
 */
#include "update/VersionText.h"

#include <algorithm>
#include <vector>

#include "text/CoreText.h"

namespace {

// Fields 1 to 4: non-empty runs between dots; missing ones are empty.
std::vector<std::wstring> FirstFourFields(const std::wstring& text) {
  std::vector<std::wstring> fields;
  std::size_t at = 0;
  while (fields.size() < 4 && at < text.size()) {
    const std::size_t dot = text.find(L'.', at);
    const std::size_t stop = dot == std::wstring::npos ? text.size() : dot;
    // Empty runs are skipped and do not count as zero: "1..2" gives "1", "2" and two empty fields.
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

std::int32_t VersionFieldValue(const std::wstring& field) { return DecimalToInt32(field); }

std::int32_t IsNewerVersion(std::wstring candidate, std::wstring reference) {
  candidate = TrimWhiteSpace(candidate);
  reference = TrimWhiteSpace(reference);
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
