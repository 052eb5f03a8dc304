// The picture control's whole load over arbitrary bytes: the walk, the
// decoders and the surface. Run with a memory limit (fuzz/run_all.sh): a few
// bytes must never make a load claim more than its budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controls/gif/GifPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CGifPicture control;
  if (control.LoadFromMemory(data, size) && (control.Width() <= 0 || control.Height() <= 0))
    std::abort();
  return 0;
}
