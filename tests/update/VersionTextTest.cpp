/*
 * Pins down how version texts are compared, first through a table of pairs given to IsNewerVersion
 * and then by testing the helpers for normal form, four-part shape and field values on their own.
 * The comparison answers 1 when the candidate is newer and 0 otherwise, so equal and older look
 * alike. It also needs at least one four-part text; without one the answer is 0. The last test
 * swaps the arguments to check that two texts are never each newer than the other.
 */
#include <gtest/gtest.h>

#include "update/VersionText.h"

namespace {

// The order of the two texts matters: expected is 1 only if candidate is newer than reference, and
// 0 for equal, older or not comparable.
struct Comparison {
  const char* name;
  std::wstring candidate;
  std::wstring reference;
  std::int32_t expected;
};

// Listed and reported by its name rather than as raw bytes.
void PrintTo(const Comparison& row, std::ostream* out) { *out << row.name; }

class DecisionTable : public testing::TestWithParam<Comparison> {};

TEST_P(DecisionTable, GivesTheListedResult) {
  const Comparison& row = GetParam();
  EXPECT_EQ(IsNewerVersion(row.candidate, row.reference), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DecisionTable,
    testing::Values(
        Comparison{"FourthFieldHigher", L"1.0.1.1", L"1.0.1.0", 1},
        Comparison{"AllEqual", L"1.0.1.0", L"1.0.1.0", 0},
        Comparison{"OlderPublishedNeverInstalled", L"1.0.0.9", L"1.0.1.0", 0},
        Comparison{"NumericOrderNotText", L"1.0.1.10", L"1.0.1.9", 1},
        Comparison{"FirstFieldDecides", L"2.0.0.0", L"1.9.9.9", 1},
        Comparison{"LineEndTrimmed", L"1.0.1.0\r\n", L"1.0.1.0", 0},
        Comparison{"ReferencePassesGate", L"1.1", L"1.0.1.0", 1},
        Comparison{"NeitherFourPart", L"1.2", L"1.1", 0},
        Comparison{"FifthFieldIgnored", L"1.0.1.0.5", L"1.0.1.0", 0},
        Comparison{"EmptyRunIsNoField", L"1..1.0", L"1.0.1.0", 1},
        Comparison{"NonNumericFieldReadsZero", L"ver1.0.1.1", L"1.0.1.0", 0},
        Comparison{"LeadingZerosDoNotCount", L"1.0.1.01", L"1.0.1.1", 0},
        Comparison{"SignedValues", L"1.0.1.-1", L"1.0.1.0", 0},
        Comparison{"EmptyCandidate", L"", L"1.0.1.0", 0},
        Comparison{"EmptyReference", L"0.0.0.1", L"", 1},
        Comparison{"LineEndTrimmedAndNewer", L"1.0.1.1\n", L"1.0.1.0", 1},
        Comparison{"TabsAroundTrimmed", L"\t1.0.2.0 \t", L"1.0.1.0", 1},
        Comparison{"TabAtFieldStartSkipped", L"1.0.\t2.0", L"1.0.1.0", 1},
        Comparison{"ClampedHighEqualsMax", L"1.0.1.99999999999", L"1.0.1.2147483647", 0},
        Comparison{"ClampedLowEqualsMin", L"1.0.1.-99999999999", L"1.0.1.-2147483648", 0},
        Comparison{"FullWidthDigits", L"1.0.1.\xFF12", L"1.0.1.1", 1},
        Comparison{"PlusSign", L"1.0.1.+2", L"1.0.1.1", 1},
        Comparison{"CandidateGateAnyReference", L"0.0.0.1", L"garbage", 1}),
    [](const testing::TestParamInfo<Comparison>& row) { return std::string(row.param.name); });

TEST(VersionText, NormalFormReplacesCommasAndRemovesSpacesOnly) {
  std::wstring text = L"1, 0, 1, 0";
  NormalizeVersionText(text);
  EXPECT_EQ(text, L"1.0.1.0");
  // A second pass must change nothing, so text that is already in normal form can be normalised
  // again.
  NormalizeVersionText(text);
  EXPECT_EQ(text, L"1.0.1.0");
  // Tabs and line ends stay as they are; the table above shows that the comparison copes with them
  // itself.
  std::wstring untouched = L"\t1.0.1.0\r\n";
  NormalizeVersionText(untouched);
  EXPECT_EQ(untouched, L"\t1.0.1.0\r\n");
}

TEST(VersionText, ShapeTestCountsDotsOnly) {
  EXPECT_TRUE(IsFourPartVersion(L"1.0.1.0"));
  // Three dots are enough even with an empty field between two of them, although the comparison
  // then sees only three fields.
  EXPECT_TRUE(IsFourPartVersion(L"1..2.3"));
  EXPECT_FALSE(IsFourPartVersion(L"1.0.1"));
  EXPECT_FALSE(IsFourPartVersion(L"1.0.1.0.5"));
  EXPECT_FALSE(IsFourPartVersion(L""));
}

// Digits are read up to the first other character, so "12a" is 12 and "ver1", which starts with
// none, is 0. A leading space and a sign are accepted.
TEST(VersionText, FieldConversionFollowsTheRuntime) {
  EXPECT_EQ(VersionFieldValue(L"12a"), 12);
  EXPECT_EQ(VersionFieldValue(L"ver1"), 0);
  EXPECT_EQ(VersionFieldValue(L" -7"), -7);
  EXPECT_EQ(VersionFieldValue(L"2147483648"), 2147483647);
  // The smallest 32-bit value is written as a subtraction because 2147483648 by itself doesn't fit
  // in an int.
  EXPECT_EQ(VersionFieldValue(L"-2147483649"), -2147483647 - 1);
  EXPECT_EQ(VersionFieldValue(L"-"), 0);
}

// Equal values compare 0 both ways; different values with a four-part text on
// either side give 1 in exactly one order; neither four-part gives 0 both ways.
TEST(VersionText, ComparisonIsAntisymmetric) {
  const std::wstring texts[] = {L"1.0.1.0", L"1.0.1.1",   L"2.0",    L"1.0.1",
                                L"",        L"1.0.1.0.9", L"0.0.0.0"};
  for (const std::wstring& a : texts) {
    for (const std::wstring& b : texts) {
      const int ab = IsNewerVersion(a, b);
      const int ba = IsNewerVersion(b, a);
      if (!IsFourPartVersion(a) && !IsFourPartVersion(b)) {
        EXPECT_EQ(ab + ba, 0) << "neither four-part";
      } else {
        // Only an upper bound, since the pairs include each text with itself and texts of equal
        // value, where both directions give 0.
        EXPECT_LE(ab + ba, 1);
      }
    }
  }
  // The fifth field is ignored, so these two are equal in both directions. In the next pair 2
  // beats 1 in the first field, which gives 1 one way and 0 the other.
  EXPECT_EQ(IsNewerVersion(L"1.0.1.0.9", L"1.0.1.0") + IsNewerVersion(L"1.0.1.0", L"1.0.1.0.9"), 0);
  EXPECT_EQ(IsNewerVersion(L"2.0", L"1.0.1.0") + IsNewerVersion(L"1.0.1.0", L"2.0"), 1);
}

}  // namespace
