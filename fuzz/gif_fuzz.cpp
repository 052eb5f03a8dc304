// The GIF walk over arbitrary bytes: every read must stay inside the input,
// counting and cutting must agree, and every frame stream must be a header,
// the frame's blocks and a trailer. Then the whole load, decoders included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/gif/GifPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CGifPicture walker;
  if (walker.BeginWalk(data, size)) {
    int counted = 0;
    while (walker.SkipFrame()) ++counted;
    walker.RewindWalk();
    int taken = 0;
    std::size_t prefix = 0;
    {
      const std::uint8_t packed = data[10];
      prefix = 13 + ((packed & 0x80) != 0 ? 3u * (1u << ((packed & 7) + 1)) : 0u);
    }
    while (auto frame = walker.TakeNextFrame()) {
      ++taken;
      if (frame->bytes.size() < prefix + 2 || frame->bytes.back() != 0x3B ||
          std::memcmp(frame->bytes.data(), data, prefix) != 0)
        std::abort();
      if (frame->disposal < 0 || frame->disposal > 7) std::abort();
    }
    if (counted != taken) std::abort();
    walker.EndWalk();
  }
  CGifPicture control;
  if (control.LoadFromMemory(data, size) && control.Width() <= 0) std::abort();
  return 0;
}
