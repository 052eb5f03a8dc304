// The GIF block walk over arbitrary bytes, without the control, a thread or a
// decoder: every read must stay inside the input, counting and cutting must
// agree (on every frame's fields too), and every frame stream must be a header, the frame's blocks
// and a trailer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/gif/GifWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CGifWalk walk;
  if (walk.Begin(data, size) != GifWalkResult::Ok) {
    if (walk.IsWalking()) std::abort();
    return 0;
  }
  std::vector<GifFrameStream> counted;
  for (GifFrameStream measured; walk.SkipFrame(&measured);) counted.push_back(measured);
  const GifWalkResult countEnd = walk.Result();
  const std::int32_t countStop = walk.Position();
  if (countEnd == GifWalkResult::Ok) std::abort();
  walk.Rewind();
  const std::size_t prefix = 13 + static_cast<std::size_t>(walk.GlobalTableSize());
  std::size_t taken = 0;
  while (auto frame = walk.TakeNextFrame()) {
    // Counting reads what cutting reads: a load prices frames by the former.
    if (taken >= counted.size()) std::abort();
    const GifFrameStream& m = counted[taken++];
    if (!m.bytes.empty() || m.delay != frame->delay || m.width != frame->width ||
        m.height != frame->height || m.left != frame->left || m.top != frame->top ||
        m.disposal != frame->disposal || m.interlaced != frame->interlaced)
      std::abort();
    if (frame->bytes.size() < prefix + 2 || frame->bytes.back() != 0x3B ||
        std::memcmp(frame->bytes.data(), data, prefix) != 0)
      std::abort();
    if (frame->disposal < 0 || frame->disposal > 7) std::abort();
  }
  if (counted.size() != taken || countEnd != walk.Result() || countStop != walk.Position())
    std::abort();
  return 0;
}
