/*
 * Compares the text helpers with fixed expected results, from decimal conversion to trimming,
 * substring removal and case handling. The cases concentrate on input at the edges: digits outside
 * ASCII, overflow, empty strings and accented letters. No state is shared, so the tests can run in
 * any order.
 */
#include "text/CoreText.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(CoreText, DecimalConversionTakesTheDigitsTheWindowsRuntimeTakes) {
  struct Case {
    const char* meaning;
    std::wstring text;
    std::int32_t expected;
  };
  // In the full-width sign case the 7 is written \x37, because a hex escape swallows every hex
  // digit after it and a plain 7 would become part of the first character.
  const Case cases[] = {
      {"ASCII", L"30", 30},
      {"full-width", L"\xFF13\xFF10", 30},
      {"full-width after ASCII", L"1\xFF12", 12},
      {"Arabic-Indic", L"\x0663\x0660", 30},
      {"Devanagari", L"\x096F", 9},
      {"Mongolian", L"\x1819", 9},
      {"Tamil is not among them", L"\x0BE7", 0},
      {"superscript two is no digit", L"\x00B2", 0},
      {"white space and sign", L" \t-7", -7},
      {"full-width sign is no sign", L"\xFF0D\x37", 0},
      {"plus", L"+8", 8},
      {"stops at the first other character", L"12a3", 12},
      {"no digits", L"ver1", 0},
      {"sign alone", L"-", 0},
      {"empty", L"", 0},
      {"saturates high", L"99999999999999999999", INT32_MAX},
      {"saturates low", L"-99999999999999999999", INT32_MIN},
      {"lowest exactly", L"-2147483648", INT32_MIN},
      {"highest exactly", L"2147483647", INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalToInt32(c.text), c.expected) << c.meaning;
}

TEST(CoreText, TrimAndRemoveAll) {
  EXPECT_EQ(TrimWhiteSpace(L" \t\r\n\v\fa b\t "), L"a b");
  EXPECT_EQ(TrimWhiteSpace(L" \t "), L"");
  // One pass: what the removal joins stays.
  EXPECT_EQ(RemoveAll(L"a-x-x-b", L"-x"), L"a-b");
  // Taking out the middle "-x" leaves "-" and "x" side by side, and that new match survives.
  EXPECT_EQ(RemoveAll(L"--xx", L"-x"), L"-x");
  EXPECT_EQ(RemoveAll(L"abc", L""), L"abc");
}

TEST(CoreText, CaseRulesTouchAsciiLettersOnly) {
  std::wstring text = L"game.exe \x00e9\x00ff";
  MakeUpperAscii(text);
  EXPECT_EQ(text, L"GAME.EXE \x00e9\x00ff");
  EXPECT_TRUE(EqualsIgnoringAsciiCase(L"Vorn", L"vORN"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(L"\x00e9", L"\x00c9"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(L"vorn", L"vorn "));
}

}  // namespace
