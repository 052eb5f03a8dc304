// Pictures whose headers claim what their bytes do not hold, as files
// (tests/controls/pictures/, written by make_pictures.py there; the same files
// seed the picture fuzz target), loaded through the real backend: each is
// refused from its headers, before its decoder runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Picture.h"

namespace {

std::vector<std::uint8_t> ReadPicture(const std::string& name) {
  std::ifstream in(std::string(GFX_SOURCE_DIR) + "/tests/controls/pictures/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fills the stack below the caller with `pattern`, so that memory a decoder
// reads without writing it first differs from one load to the next.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void FillStack(std::uint8_t pattern) {
  volatile std::uint8_t bytes[64 * 1024];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(pattern + i);
}

// The picture's pixels, or none when it is refused.
std::vector<std::uint32_t> LoadedPixels(const std::vector<std::uint8_t>& bytes) {
  const auto picture = platform::CPicture::Load(bytes.data(), bytes.size());
  std::vector<std::uint32_t> pixels;
  if (!picture) return pixels;
  for (int y = 0; y < picture->PixelHeight(); ++y)
    for (int x = 0; x < picture->PixelWidth(); ++x) pixels.push_back(picture->GetArgb(x, y));
  return pixels;
}

}  // namespace

TEST(HostilePicture, EachIsRefusedBeforeItsDecoderRuns) {
  struct Case {
    const char* file;
    const char* what;
  } cases[] = {
      // The decoder would take the chunk's claimed 2 GB for its data first.
      {"png_chunk_past_end.png", "1 x 1 PNG whose image-data chunk claims 2^31 - 1 bytes"},
      // The decoder would show whatever its palette's unwritten entries hold.
      {"bmp_index_past_palette.bmp", "8-bit BMP of two colours using index 200"},
      {"bmp_width_min_int.bmp", "BMP of width -2^31"},
      {"bmp_height_min_int.bmp", "BMP of height -2^31"},
  };
  for (const Case& c : cases) {
    const auto bytes = ReadPicture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const std::uint64_t before = platform::CPicture::DecodesStarted();
    EXPECT_EQ(platform::CPicture::Load(bytes.data(), bytes.size()), nullptr) << c.what;
    EXPECT_EQ(platform::CPicture::DecodesStarted() - before, 0u) << c.what << ": decoded";
  }
}

// An indexed BMP gives the same pixels at every load, whatever the memory
// around the decoder held: one whose indices stay within its palette shows the
// palette's colours, one past it none at all. An OS/2 1.x BMP is shown whole
// where its decoder reads its palette whole (Windows), and otherwise not at
// all (stb_image reads it short).
TEST(HostilePicture, AnIndexedBmpGivesTheSamePixelsAtEveryLoad) {
  const auto past = ReadPicture("bmp_index_past_palette.bmp");
  ASSERT_EQ(past.size(), 70u);
  // The same picture with its pixels' index 200 made 1 (the file's pixel data
  // is its last 8 bytes: two rows of four indices).
  auto within = past;
  std::replace(within.end() - 8, within.end(), std::uint8_t{200}, std::uint8_t{1});
  const std::vector<std::uint32_t> withinPixels = {
      // Rows bottom first in the file: the second row (1, 0, then 1, 1) shows on top.
      0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFFFF0000u,
      0xFFFF0000u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u,
  };
  const auto os2 = ReadPicture("bmp_os2_two_colours.bmp");
  ASSERT_EQ(os2.size(), 36u);
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
  } cases[] = {
      {"indices within the palette", within},
      {"indices past the palette", past},
      {"OS/2 1.x BMP of two colours", os2},
  };
  for (const Case& c : cases) {
    FillStack(0x00);
    const auto first = LoadedPixels(c.bytes);
    FillStack(0x5A);
    const auto second = LoadedPixels(c.bytes);
    EXPECT_EQ(first, second) << c.name;
    if (&c.bytes == &within) {
      EXPECT_EQ(first, withinPixels) << c.name;
    }
    if (&c.bytes == &os2 && !first.empty()) {
      EXPECT_EQ(first,
                (std::vector<std::uint32_t>{0xFF102030u, 0xFF405060u, 0xFF102030u, 0xFF405060u}))
          << c.name;
    }
  }
}
