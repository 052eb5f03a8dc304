// Prints "ROW|figure|goal|measured|ratio" lines (see bench/run_all.sh) and a
// readable summary. Nothing here fails on a missed goal.
//
// Hostile pictures (inputs that ask for far more memory than their size) are
// each loaded in a fresh process of this program (`--load-picture FILE`), so
// that its peak resident size is that load's alone. `--write-hostile FOLDER`
// only writes them there (0.gif, 1.gif, ..., stills as .png and .bmp), e.g. to run a
// fuzz target over them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controls/gif/GifPicture.h"
#include "controls/gif/GifWalk.h"
#include "platform/Resources.h"
#include "tests/controls/GifBuilder.h"
#include "tests/controls/StillBuilder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void PutU16(std::vector<std::uint8_t>& bytes, std::size_t at, int value) {
  if (bytes.size() < at + 2) return;
  bytes.at(at) = static_cast<std::uint8_t>(value & 0xFF);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// An image block of `w` x `h` at (left, top) whose data is a solid `dataW` x
// `dataH` image: the descriptor claims what the data may not hold.
std::vector<std::uint8_t> ClaimingImage(int left, int top, int w, int h, int dataW, int dataH,
                                        bool interlaced) {
  const std::vector<std::uint8_t> whole =
      giftest::GifBuilder(1, 1, {0, 0xFFFFFF, 0xFF0000, 0x0000FF})
          .SolidImage(0, 0, dataW, dataH, 1)
          .Bytes();
  std::vector<std::uint8_t> block(whole.begin() + 13 + 12, whole.end());
  PutU16(block, 1, left);
  PutU16(block, 3, top);
  PutU16(block, 5, w);
  PutU16(block, 7, h);
  if (interlaced && block.size() > 9) block.at(9) |= 0x40;
  return block;
}

struct Hostile {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* extension = ".gif";
};

std::vector<Hostile> HostilePictures() {
  const giftest::Palette palette = {0, 0xFFFFFF, 0xFF0000, 0x0000FF};
  std::vector<Hostile> out;
  {
    // Three 8192 x 8192 frames of one colour on a 16 x 16 screen: their data
    // is real and complete (a run of one colour packs about 2700:1).
    giftest::GifBuilder gif(16, 16, palette);
    const auto image = ClaimingImage(0, 0, 8192, 8192, 8192, 8192, false);
    for (int i = 0; i < 3; ++i) gif.GraphicControl(1, 5).Raw(image);
    out.push_back({"3 frames 8192x8192 on 16x16", gif.Trailer().Bytes()});
    giftest::GifBuilder interlaced(16, 16, palette);
    const auto image2 = ClaimingImage(0, 0, 8192, 8192, 8192, 8192, true);
    for (int i = 0; i < 3; ++i) interlaced.GraphicControl(1, 5).Raw(image2);
    out.push_back({"3 interlaced 8192x8192 on 16x16", interlaced.Trailer().Bytes()});
  }
  {
    // Fifty frames each claiming 8192 x 8192 with the data of a few pixels.
    giftest::GifBuilder gif(16, 16, palette);
    const auto image = ClaimingImage(0, 0, 8192, 8192, 4, 4, false);
    for (int i = 0; i < 50; ++i) gif.GraphicControl(1, 5).Raw(image);
    out.push_back({"50 frames claiming 8192x8192", gif.Trailer().Bytes()});
  }
  {
    // An 8192 x 8192 screen holding three 1 x 1 frames.
    giftest::GifBuilder gif(8192, 8192, palette);
    for (int i = 0; i < 3; ++i) gif.GraphicControl(1, 5).SolidImage(i, i, 1, 1, 1);
    out.push_back({"8192x8192 screen, 1x1 frames", gif.Trailer().Bytes()});
  }
  {
    // Many tiny frames: each costs a decoder and a picture, whatever its size.
    giftest::GifBuilder gif(16, 16, palette);
    for (int i = 0; i < 40000; ++i) gif.GraphicControl(1, 5).SolidImage(i % 16, 0, 1, 1, 1);
    out.push_back({"40000 frames of 1x1", gif.Trailer().Bytes()});
  }
  {
    // An 800 x 600 animation of 100 frames: only a few frames fit the budget.
    giftest::GifBuilder gif(800, 600, palette);
    const auto image = ClaimingImage(0, 0, 800, 600, 800, 600, false);
    for (int i = 0; i < 100; ++i) gif.GraphicControl(1, 5).Raw(image);
    out.push_back({"100 frames of 800x600", gif.Trailer().Bytes()});
  }
  // A valid 2896 x 2896 PNG of 16-bit RGBA samples in some 65 KB: its decoder
  // would go through 134 MB.
  out.push_back(
      {"2896x2896 16-bit PNG", giftest::Png(2896, 2896, 16, giftest::kPngRgba, 0), ".png"});
  // A 1 x 1 PNG whose data inflates to 200 MB of zeros.
  out.push_back({"1x1 PNG over 200 MB of data", giftest::PngOverData(1, 1, 200u << 20), ".png"});
  // The largest stills that load: their cost is what a still may take.
  out.push_back(
      {"2048x2048 8-bit PNG (loads)", giftest::Png(2048, 2048, 8, giftest::kPngRgba, 0), ".png"});
  out.push_back(
      {"1448x1448 16-bit PNG (loads)", giftest::Png(1448, 1448, 16, giftest::kPngRgba, 0), ".png"});
  out.push_back({"BMP claiming 2048x2048 (loads)", giftest::Bmp(2048, 2048, 0, false), ".bmp"});
  return out;
}

// Child side: loads one file, prints "LOADED <ok> <ms> <peak kB>".
int LoadPicture(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  const auto start = Clock::now();
  bool ok = false;
  {
    CGifPicture control;
    ok = control.LoadFromMemory(bytes.data(), bytes.size());
  }
  const double ms = Seconds(Clock::now() - start) * 1000.0;
  // The peak of this process's own memory: getrusage would also count the
  // parent's, whose address space this process had until its exec.
  long kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
  std::printf("LOADED %d %.1f %ld\n", ok ? 1 : 0, ms, kb);
  return 0;
}

void MeasureHostilePictures(const char* self) {
  char folder[] = "/tmp/dz-gif-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  int index = 0;
  for (const Hostile& h : HostilePictures()) {
    const std::string path = std::string(folder) + "/" + std::to_string(index++) + h.extension;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(h.bytes.data()),
               static_cast<std::streamsize>(h.bytes.size()));
    const std::string out = path + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char arg0[] = "dz_bench_gif";
    char arg1[] = "--load-picture";
    std::string arg2 = path;
    char* argv[] = {arg0, arg1, arg2.data(), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    int ok = 0;
    double ms = 0;
    long kb = 0;
    std::ifstream result(out);
    std::string word;
    if (!(result >> word >> ok >> ms >> kb) || word != "LOADED") {
      std::printf("ROW|gif hostile: %s (%zu bytes)|< 100 MB, < 0.5 s|failed (status %d)|-\n",
                  h.name, h.bytes.size(), status);
      continue;
    }
    const double mb = static_cast<double>(kb) / 1024.0;
    std::printf(
        "hostile %s, %zu bytes: load %s in %.1f ms, peak %.1f MB "
        "(goal under 100 MB and 500 ms)\n",
        h.name, h.bytes.size(), ok ? "true" : "false", ms, mb);
    std::printf("ROW|gif hostile: %s (%zu bytes)|< 100 MB, < 0.5 s|%.1f MB, %.0f ms|%.2f\n", h.name,
                h.bytes.size(), mb, ms, std::min(100.0 / mb, 500.0 / std::max(ms, 0.1)));
    std::remove(out.c_str());
    std::remove(path.c_str());
  }
  rmdir(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load-picture") == 0) return LoadPicture(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--write-hostile") == 0) {
    int index = 0;
    for (const Hostile& h : HostilePictures())
      std::ofstream(std::string(argv[2]) + "/" + std::to_string(index++) + h.extension,
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(h.bytes.data()),
                 static_cast<std::streamsize>(h.bytes.size()));
    return 0;
  }
  // Loading the window's animation: walk, 18 frame streams, 18 decodes, surface.
  const auto res = platform::FindResourceBytes(platform::kResourceGif, platform::IDR_LOADING_GIF);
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
  CGifWalk walker;
  constexpr int kWalks = 20;
  std::size_t taken = 0;
  const auto walkStart = Clock::now();
  for (int i = 0; i < kWalks; ++i) {
    walker.Begin(big.data(), big.size());
    while (walker.SkipFrame()) {
    }
    walker.Rewind();
    while (auto frame = walker.TakeNextFrame()) taken += frame->bytes.empty() ? 0 : 1;
    walker.End();
  }
  const double fps = static_cast<double>(taken) / Seconds(Clock::now() - walkStart);
  std::printf(
      "walk (count and cut) of a %zu-byte, 120-frame 640x480 GIF: %.0f frames/s "
      "(goal at least 1000 frames/s)\n",
      big.size(), fps);
  std::printf("ROW|gif: frame walk, 640x480 frames|>= 1000 frames/s|%.0f frames/s|%.2f\n", fps,
              fps / 1000.0);

  MeasureHostilePictures("/proc/self/exe");
  return 0;
}
