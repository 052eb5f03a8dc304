#include "transfer/ResumeDecision.h"

#include <limits>

namespace transfer {

ResumeDecision DecideResume(const RangedAnswer& answer) {
  ResumeAction action = ResumeAction::Append;
  if (answer.status == 200) {
    if (answer.offset > 0) action = ResumeAction::Restart;
  } else if (!answer.rangeStart) {
    action = ResumeAction::Drop;
  } else if (*answer.rangeStart != answer.offset) {
    action = *answer.rangeStart == 0 ? ResumeAction::Restart : ResumeAction::Drop;
  } else if (answer.namesAnotherFile) {
    action = ResumeAction::Drop;
  }
  if (action == ResumeAction::Drop || !answer.limit || !answer.contentLength) return {action};

  const std::uint64_t from = action == ResumeAction::Append ? answer.offset : 0;
  const std::uint64_t limit = *answer.limit;
  const std::uint64_t length = *answer.contentLength;
  if (from <= limit && length <= limit - from) return {action};
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return {ResumeAction::RefuseLarge, length > most - from ? most : from + length};
}

}  // namespace transfer
