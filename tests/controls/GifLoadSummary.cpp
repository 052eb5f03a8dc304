/*
 * Loads one input into a fresh CGifPicture and writes the outcome as a single line ending in a
 * newline, giving counts and size for a refused load too.
 */
#include "controls/gif/GifPicture.h"
#include "tests/controls/GifFixtures.h"

#include <sstream>

namespace giftest {

std::string DescribeLoad(const std::vector<std::uint8_t>& input) {
  CGifPicture loaded;
  const bool ok = loaded.LoadFromMemory(input.data(), input.size());
  std::ostringstream text;
  text << "load " << (ok ? "true" : "false") << " gif " << loaded.IsGif() << " frames "
       << loaded.FrameCount() << " picture " << (loaded.Picture() != nullptr) << " size "
       << loaded.Width() << "x" << loaded.Height() << "\n";
  return text.str();
}

}  // namespace giftest
