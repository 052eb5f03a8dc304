#pragma once
// The GIF inputs whose frame streams are kept as golden files, and the one
// description of a walk (and of a load) that both the golden writer and the
// tests compute. A golden summary is the walk's lines followed by the load's.
#include <cstdint>
#include <string>
#include <vector>

namespace giftest {

struct Fixture {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

std::vector<Fixture> GifFixtures();

struct WalkResult {
  std::string summary;                             // one line a frame, then the load
  std::vector<std::vector<std::uint8_t>> streams;  // TakeNextFrame's streams in order
};

// The walk alone: no control, no decoder.
WalkResult DescribeWalk(const std::vector<std::uint8_t>& input);

// One line: what the control's load made of `input`, with a digest of every
// decoded picture's pixels (GifLoadSummary.cpp, for the targets that link the
// control).
std::string DescribeLoad(const std::vector<std::uint8_t>& input);

}  // namespace giftest
