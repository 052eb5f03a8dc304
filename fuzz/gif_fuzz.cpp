// The GIF block walk over arbitrary bytes, without the control, a thread or a
// decoder: every read must stay inside the input, counting and cutting must
// agree, and every frame stream must be a header, the frame's blocks and a
// trailer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/gif/GifWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CGifWalk walk;
  if (walk.Begin(data, size) != GifWalkResult::Ok) {
    if (walk.IsWalking()) std::abort();
    return 0;
  }
  int counted = 0;
  while (walk.SkipFrame()) ++counted;
  const GifWalkResult countEnd = walk.Result();
  const std::int32_t countStop = walk.Position();
  if (countEnd == GifWalkResult::Ok) std::abort();
  walk.Rewind();
  const std::size_t prefix = 13 + static_cast<std::size_t>(walk.GlobalTableSize());
  int taken = 0;
  while (auto frame = walk.TakeNextFrame()) {
    ++taken;
    if (frame->bytes.size() < prefix + 2 || frame->bytes.back() != 0x3B ||
        std::memcmp(frame->bytes.data(), data, prefix) != 0)
      std::abort();
    if (frame->disposal < 0 || frame->disposal > 7) std::abort();
  }
  if (counted != taken || countEnd != walk.Result() || countStop != walk.Position()) std::abort();
  return 0;
}
