#pragma once
// Version texts such as "1.0.1.0": their normal form and the question whether
// a published version is newer than the running one.
//
// Pure functions over copies of their arguments (NormalizeVersionText works in
// place); any thread. None fails: every text, the empty one included, has a
// result.
#include <cstdint>
#include <string>

// Replaces every "," by "." and then removes every space (U+0020). Other white
// space is left alone. Applying it twice changes nothing.
void NormalizeVersionText(std::wstring& versionText);

// True when the text holds exactly three dots (no splitting, no conversion).
bool IsFourPartVersion(std::wstring versionText);

// 1 when `candidate` is newer than `reference`, else 0. Both are trimmed of
// white space; at least one must have the four-part shape; then fields 1 to 4
// (non-empty runs between dots, missing ones read 0) are compared as signed
// 32-bit numbers, leading white space and a sign allowed, clamped at the
// limits.
std::int32_t IsNewerVersion(std::wstring candidate, std::wstring reference);

// The decimal conversion of one field, as wcstol in base 10 clamped to 32 bits.
std::int32_t VersionFieldValue(const std::wstring& field);
