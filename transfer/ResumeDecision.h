#pragma once
// What a download does with an answer to its ranged request: the heart of
// continuing a payload across starts. A pure function of what the part file
// holds and what the answer says, so that every case can be named and tested.
#include <cstdint>
#include <optional>

namespace transfer {

struct RangedAnswer {
  std::uint32_t status = 200;  // 200 or 206
  // Bytes the part file holds: where the request asked the body to start.
  std::uint64_t offset = 0;
  // A 206's Content-Range start; empty when missing or not of its form.
  std::optional<std::uint64_t> rangeStart;
  // The request carried If-Range with the part file's validator, and the
  // answer's own validator is not that one (a server that ignored If-Range).
  bool namesAnotherFile = false;
  // The answer's Content-Length, when readable.
  std::optional<std::uint64_t> contentLength;
  // The most bytes a payload may have; empty for no limit.
  std::optional<std::uint64_t> limit;
};

enum class ResumeAction {
  Append,       // the body continues the part file where it ends
  Restart,      // the part file starts afresh and the body is its start
  Drop,         // the part file starts afresh; the body is no part of it
  RefuseLarge,  // the body would take the file past the limit
};

struct ResumeDecision {
  ResumeAction action = ResumeAction::Append;
  // With RefuseLarge: the size the body said it would make.
  std::uint64_t announced = 0;
};

// Appending is right only when the body starts where the file ends. A 200
// carries the whole file; a 206 may start elsewhere, or (when its validator
// is not the kept one) belong to another file. A body that cannot start the
// file at byte 0 is not kept; one whose length would take the file past the
// limit is not begun.
ResumeDecision DecideResume(const RangedAnswer& answer);

}  // namespace transfer
