#pragma once
// The text rules the subsystems share, so that a launch field, a version field
// and a process name are read the same way wherever they come from.
//
// White space is what the platform's wide classification (iswspace) accepts,
// and always the ASCII blanks (tab, line feed, vertical tab, form feed,
// carriage return, space), whatever the locale.
//
// Decimal digits are those the Windows runtime's wcstol converts: "0" to "9"
// and the runs of ten decimal digits that start at U+0660 (Arabic-Indic),
// U+06F0 (Extended Arabic-Indic), U+0966 (Devanagari), U+09E6 (Bengali),
// U+0A66 (Gurmukhi), U+0AE6 (Gujarati), U+0B66 (Oriya), U+0C66 (Telugu),
// U+0CE6 (Kannada), U+0D66 (Malayalam), U+0E50 (Thai), U+0ED0 (Lao),
// U+0F20 (Tibetan), U+1040 (Myanmar), U+17E0 (Khmer), U+1810 (Mongolian) and
// U+FF10 (full-width). No other script's digits count (Tamil's, for one, do
// not), so a field reads the same on every platform.
//
// Case rules touch the letters A to Z only.
//
// Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

bool IsWhiteSpace(wchar_t c);
// Without leading and trailing white space.
std::wstring TrimWhiteSpace(const std::wstring& text);
// Every occurrence of `part` removed in one left-to-right pass, as a string
// class's replace-all does: text that the removal joins into a new `part`
// stays. An empty `part` removes nothing.
std::wstring RemoveAll(const std::wstring& text, const std::wstring& part);

// The value of a decimal digit (0 to 9), or -1 for any other character.
int DecimalDigitValue(wchar_t c);
// wcstol in base 10: leading white space and one "+" or "-" are skipped, then
// decimal digits are read up to the first other character; no digits give 0;
// a value beyond the signed 32-bit range saturates at its limits.
std::int32_t DecimalToInt32(const std::wstring& text);
// The run of ASCII digits "0" to "9" that `text` starts with, as a number in
// an HTTP header is written (Content-Length, a Content-Range position): no
// blank, no sign, no other script's digits. Sets `value` and `digits` (the
// run's length) and gives true; false, with both untouched, when `text` does
// not start with a digit or the run's value does not fit in 64 bits.
bool LeadingAsciiDecimal(std::wstring_view text, std::uint64_t& value, std::size_t& digits);

wchar_t UpperAscii(wchar_t c);
// Upper-cases the letters a to z only, in place.
void MakeUpperAscii(std::wstring& text);
// Equality ignoring the case of the letters A to Z only.
bool EqualsIgnoringAsciiCase(const std::wstring& left, const std::wstring& right);
