// Prints "ROW|figure|goal|measured|ratio" lines (see bench/run_all.sh) and a
// readable summary. Nothing here fails on a missed goal.
#include <chrono>
#include <cstdio>
#include <vector>

#include "controls/gif/GifPicture.h"
#include "platform/Resources.h"
#include "tests/controls/GifBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  // Loading the window's animation: walk, 18 frame streams, 18 decodes, surface.
  const auto res = platform::FindResourceBytes(platform::RT_GIF, platform::IDR_LOADING_GIF);
  CGifPicture control;
  constexpr int kLoads = 300;
  control.LoadFromMemory(res.data, res.size);  // warm-up
  const auto loadStart = Clock::now();
  int frames = 0;
  for (int i = 0; i < kLoads; ++i) {
    control.LoadFromMemory(res.data, res.size);
    frames += static_cast<int>(control.FrameCount());
  }
  const double loadMs = Seconds(Clock::now() - loadStart) * 1000.0 / kLoads;
  std::printf("load of the 18-frame resource: %.3f ms (goal at most 1 ms), %d frames a load\n",
              loadMs, frames / kLoads);
  std::printf("ROW|gif: load 18-frame resource|<= 1 ms|%.3f ms|%.2f\n", loadMs, 1.0 / loadMs);

  // The walk alone on a large GIF: 640 x 480, 120 frames of noise-like data.
  const int w = 640;
  const int h = 480;
  giftest::Palette palette;
  for (std::uint32_t i = 0; i < 256; ++i) palette.push_back(i * 0x010101u);
  giftest::GifBuilder builder(w, h, palette);
  builder.Application();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 12345;
  for (int f = 0; f < 120; ++f) {
    for (auto& p : pixels) {
      seed = seed * 1103515245u + 12345u;
      p = static_cast<std::uint8_t>((seed >> 16) & 0x3F);
    }
    builder.GraphicControl(1, 4).Comment("frame").Image(0, 0, w, h, pixels);
  }
  builder.Trailer();
  const auto& big = builder.Bytes();
  CGifPicture walker;
  constexpr int kWalks = 20;
  std::size_t taken = 0;
  const auto walkStart = Clock::now();
  for (int i = 0; i < kWalks; ++i) {
    walker.BeginWalk(big.data(), big.size());
    while (walker.SkipFrame()) {
    }
    walker.RewindWalk();
    while (auto frame = walker.TakeNextFrame()) taken += frame->bytes.empty() ? 0 : 1;
    walker.EndWalk();
  }
  const double fps = static_cast<double>(taken) / Seconds(Clock::now() - walkStart);
  std::printf("walk (count and cut) of a %zu-byte, 120-frame 640x480 GIF: %.0f frames/s "
              "(goal at least 1000 frames/s)\n",
              big.size(), fps);
  std::printf("ROW|gif: frame walk, 640x480 frames|>= 1000 frames/s|%.0f frames/s|%.2f\n", fps,
              fps / 1000.0);
  return 0;
}
