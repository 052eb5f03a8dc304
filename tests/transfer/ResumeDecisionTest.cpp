// The append-or-restart decision for an answer to a ranged request, case by case.
#include "transfer/ResumeDecision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using transfer::RangedAnswer;
using transfer::ResumeAction;

// Feeds a table of server answers to transfer::DecideResume and compares the action and the
// announced size that come back. A row becomes one test named after it, and rows share no state,
// so they can be added or reordered freely. kMost, the largest 64-bit value, is for rows where
// offset plus length would wrap.
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

struct Case {
  std::string name;
  RangedAnswer answer;
  ResumeAction action;
  // Stays 0 unless the answer is refused as too large. Then it is the size the file would reach:
  // 40 + 61 = 101 for an appended range, 101 alone for a whole file. With kMost the sum 40 + kMost
  // would wrap to 39, so kMost itself is expected.
  std::uint64_t announced = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ResumeDecisionTest : public testing::TestWithParam<Case> {};

TEST_P(ResumeDecisionTest, ActsOnTheAnswer) {
  const Case& c = GetParam();
  const transfer::ResumeDecision decision = transfer::DecideResume(c.answer);
  EXPECT_EQ(decision.action, c.action);
  // Compared for all rows, so a taken or dropped answer must report 0 as well.
  EXPECT_EQ(decision.announced, c.announced);
}

// status, offset, range start, names another file, content length, limit
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeDecisionTest,
    testing::Values(
        Case{"WholeFileFromNothingIsWritten", {200, 0, {}, false, 100, {}}, ResumeAction::Append},
        Case{"WholeFileOverAPartRestartsIt", {200, 40, {}, false, 100, {}}, ResumeAction::Restart},
        Case{"RangeFromTheFilesEndIsAppended", {206, 40, 40, false, 60, {}}, ResumeAction::Append},
        Case{"RangeFromByteZeroRestarts", {206, 40, 0, false, 100, {}}, ResumeAction::Restart},
        Case{"RangeFromElsewhereIsDropped", {206, 40, 10, false, 90, {}}, ResumeAction::Drop},
        Case{"RangeWithoutContentRangeIsDropped", {206, 40, {}, false, 60, {}}, ResumeAction::Drop},
        Case{"RangeOfAnotherFileIsDropped", {206, 40, 40, true, 60, {}}, ResumeAction::Drop},
        Case{"AppendUpToTheLimitIsTaken", {206, 40, 40, false, 60, 100}, ResumeAction::Append},
        Case{"AppendPastTheLimitIsRefused",
             {206, 40, 40, false, 61, 100},
             ResumeAction::RefuseLarge,
             101},
        Case{
            "RestartIsMeasuredFromByteZero", {200, 90, {}, false, 100, 100}, ResumeAction::Restart},
        Case{"WholeFilePastTheLimitIsRefused",
             {200, 0, {}, false, 101, 100},
             ResumeAction::RefuseLarge,
             101},
        Case{"PartAlreadyPastTheLimitIsRefused",
             {206, 150, 150, false, 1, 100},
             ResumeAction::RefuseLarge,
             151},
        Case{"AnnouncedSizeDoesNotWrap",
             {206, 40, 40, false, kMost, 100},
             ResumeAction::RefuseLarge,
             kMost},
        Case{"UnknownLengthIsLeftToTheBody", {206, 40, 40, false, {}, 100}, ResumeAction::Append},
        Case{"DroppedBodyIsNeverMeasured", {206, 40, 10, false, kMost, 100}, ResumeAction::Drop}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
