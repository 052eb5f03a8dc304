#pragma once
// The GIF inputs whose frame streams are kept as golden files, and the one
// description of a walk that both the golden writer and the test compute.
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
  std::string summary;                            // one line a frame, then the load
  std::vector<std::vector<std::uint8_t>> streams;  // TakeNextFrame's streams in order
};

WalkResult DescribeWalk(const std::vector<std::uint8_t>& input);

}  // namespace giftest
