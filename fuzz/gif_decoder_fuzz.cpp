// The GIF decoder every backend decodes with, alone, over arbitrary bytes:
// every read must stay inside the input, a decoded image must fit its budget
// and be coloured opaque or fully transparent, a second decode must give the
// same pixels, and a budget one pixel short of the visible image must refuse
// it from the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/common/GifDecoder.h"

namespace {

// Four million pixels: the decoder's rows and the coloured copy stay well
// inside the target's allocation limit (fuzz/run_all.sh).
constexpr std::int64_t kBudget = std::int64_t{1} << 22;

std::vector<std::uint32_t> Colour(const platform::CGifDecoder& gif) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(gif.Width()) *
                                    static_cast<std::size_t>(gif.Height()));
  if (!pixels.empty()) gif.WriteArgb(pixels.data(), static_cast<std::size_t>(gif.Width()));
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::CGifDecoder gif;
  if (gif.Decode(data, size, kBudget) != platform::GifError::None) {
    if (gif.Width() != 0 || gif.Height() != 0) std::abort();
    return 0;
  }
  const std::int64_t visible = std::int64_t{gif.Width()} * gif.Height();
  if (gif.Width() < 0 || gif.Height() < 0 || visible > kBudget) std::abort();
  if (gif.StartedDecoding() != (visible > 0)) std::abort();
  const std::vector<std::uint32_t> pixels = Colour(gif);
  for (const std::uint32_t p : pixels) {
    const std::uint32_t alpha = p >> 24;
    if (alpha != 0xFF && p != 0) std::abort();
  }
  // The same decoder again: nothing of the first decode may linger.
  if (gif.Decode(data, size, kBudget) != platform::GifError::None || Colour(gif) != pixels)
    std::abort();
  if (visible > 0 && (gif.Decode(data, size, visible - 1) != platform::GifError::TooLarge ||
                      gif.StartedDecoding())) {
    std::abort();
  }
  return 0;
}
