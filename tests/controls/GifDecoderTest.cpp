// The GIF decoder every backend decodes with, alone: what it refuses before
// decoding, what it decodes of an image the screen clips, and its colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/common/GifDecoder.h"
#include "tests/controls/GifBuilder.h"

namespace {

using platform::GifError;
constexpr GifError kOk = GifError::None;

const giftest::Palette kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// Where the first image's fields lie in a stream of GifBuilder(w, h, kFour)
// with no block before the image.
constexpr std::size_t kDescriptor = 13 + 12;
constexpr std::size_t kHeight = kDescriptor + 7;
constexpr std::size_t kFlags = kDescriptor + 9;
constexpr std::size_t kCodeSize = kDescriptor + 10;

std::vector<std::uint8_t> Set(std::vector<std::uint8_t> bytes, std::size_t at, int value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  return bytes;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

std::vector<std::uint8_t> Solid(int screenW, int screenH, int left, int top, int w, int h) {
  return giftest::GifBuilder(screenW, screenH, kFour)
      .SolidImage(left, top, w, h, 1)
      .Trailer()
      .Bytes();
}

// A `w` x `h` image of every index in turn, stored row r holding (r + x) % 4.
std::vector<std::uint8_t> Indices(int w, int h) {
  std::vector<std::uint8_t> pixels;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) pixels.push_back(static_cast<std::uint8_t>((r + x) % 4));
  return pixels;
}

// A 2 x 1 image on a four-colour table whose first code after the clear (4) is
// 7, which no table holds yet.
std::vector<std::uint8_t> CodePastTheTable() {
  std::vector<std::uint8_t> bytes = giftest::GifBuilder(2, 1, kFour).Bytes();
  // Code size 2: codes of 3 bits, clear 4 then 7, least significant bit first.
  bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 1, 0x3C, 0, 0x3B});
  return bytes;
}

// The shown row of each stored row of an interlaced image of `h` rows.
std::vector<int> InterlacedRows(int h) {
  std::vector<int> rows;
  for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
    for (int y = start; y < h; y += step) rows.push_back(y);
  return rows;
}

}  // namespace

TEST(GifDecoder, RefusesFromTheHeaderAndBoundsItsWork) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int64_t maxPixels;
    GifError result;
    bool started;  // went past the header into the image data
    int left, top, width, height;
  } cases[] = {
      {"image inside its screen", Solid(8, 8, 2, 3, 4, 5), 64, kOk, true, 2, 3, 4, 5},
      {"image cut by the screen's right and bottom edges", Solid(8, 8, 5, 6, 4, 4), 64, kOk, true,
       5, 6, 3, 2},
      // Wholly outside: no visible column (or row), though the other extent may show.
      {"image wholly right of the screen", Solid(8, 8, 8, 0, 4, 4), 64, kOk, false, 8, 0, 0, 4},
      {"image wholly below the screen, no data after its descriptor",
       Cut(Solid(8, 8, 0, 8, 4, 4), kCodeSize), 64, kOk, false, 0, 8, 4, 0},
      {"visible pixels beyond the budget", Solid(16, 16, 0, 0, 16, 16), 255, GifError::TooLarge,
       false, 0, 0, 0, 0},
      {"visible pixels at the budget", Solid(16, 16, 0, 0, 16, 16), 256, kOk, true, 0, 0, 16, 16},
      // 256 pixels are shown, but each of the 16 rows holds 256.
      {"whole rows through the last visible one beyond the budget", Solid(16, 16, 0, 0, 256, 16),
       4095, GifError::TooLarge, true, 0, 0, 0, 0},
      {"whole rows through the last visible one at the budget", Solid(16, 16, 0, 0, 256, 16), 4096,
       kOk, true, 0, 0, 16, 16},
      {"rows past the last visible one need no data", Set(Solid(8, 4, 0, 0, 8, 4), kHeight, 200),
       64, kOk, true, 0, 0, 8, 4},
      {"data ending before the last visible row", Set(Solid(8, 8, 0, 0, 8, 4), kHeight, 8), 64,
       GifError::DataEnded, true, 0, 0, 0, 0},
      {"code size 9, past a byte's indices", Set(Solid(8, 8, 0, 0, 8, 8), kCodeSize, 9), 64,
       GifError::BadCodeSize, false, 0, 0, 0, 0},
      {"a code past the table", CodePastTheTable(), 64, GifError::BadCode, true, 0, 0, 0, 0},
      {"no colour table",
       giftest::GifBuilder(8, 8, {}).SolidImage(0, 0, 8, 8, 1, {}).Trailer().Bytes(), 64,
       GifError::NoColours, false, 0, 0, 0, 0},
      {"graphic control shorter than its fields",
       Set(giftest::GifBuilder(8, 8, kFour)
               .GraphicControl(0, 0, 3)
               .SolidImage(0, 0, 8, 8, 1)
               .Trailer()
               .Bytes(),
           13 + 12 + 2, 3),
       64, GifError::BadExtension, false, 0, 0, 0, 0},
      {"trailer before any image", giftest::GifBuilder(8, 8, kFour).Trailer().Bytes(), 64,
       GifError::NoImage, false, 0, 0, 0, 0},
      {"header only", {'G', 'I', 'F', '8', '9', 'a'}, 64, GifError::Truncated, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    platform::CGifDecoder gif;
    EXPECT_EQ(gif.Decode(c.bytes.data(), c.bytes.size(), c.maxPixels), c.result) << c.name;
    EXPECT_EQ(gif.StartedDecoding(), c.started) << c.name;
    EXPECT_EQ(gif.Left(), c.left) << c.name;
    EXPECT_EQ(gif.Top(), c.top) << c.name;
    EXPECT_EQ(gif.Width(), c.width) << c.name;
    EXPECT_EQ(gif.Height(), c.height) << c.name;
  }
}

// An interlaced 9 x 11 image at (2, 1) on a 7 x 6 screen, index 3 transparent:
// the visible 5 x 5 pixels come in their shown rows, opaque but for index 3,
// each written at the caller's stride and nothing beside them.
TEST(GifDecoder, ColoursTheVisibleRowsOfAnInterlacedImage) {
  const int w = 9;
  const int h = 11;
  const std::vector<std::uint8_t> stored = Indices(w, h);
  const auto bytes = Set(giftest::GifBuilder(7, 6, kFour)
                             .GraphicControl(0, 0, 3)
                             .Image(2, 1, w, h, stored)
                             .Trailer()
                             .Bytes(),
                         kFlags + 8, 0x40);
  platform::CGifDecoder gif;
  ASSERT_EQ(gif.Decode(bytes.data(), bytes.size(), 1000), kOk);
  ASSERT_EQ(gif.Width(), 5);
  ASSERT_EQ(gif.Height(), 5);
  const std::size_t stride = 8;
  const std::uint32_t kUntouched = 0x12345678;
  std::vector<std::uint32_t> pixels(stride * 5, kUntouched);
  gif.WriteArgb(pixels.data(), stride);
  const std::vector<int> shown = InterlacedRows(h);
  for (std::size_t r = 0; r < shown.size(); ++r) {
    const int y = shown[r];
    if (y >= 5) continue;
    for (int x = 0; x < 5; ++x) {
      const int index = stored[r * w + static_cast<std::size_t>(x)];
      const std::uint32_t expected = index == 3 ? 0 : 0xFF000000u | kFour[index];
      EXPECT_EQ(pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)],
                expected)
          << "at " << x << ", " << y;
    }
    for (std::size_t x = 5; x < stride; ++x)
      EXPECT_EQ(pixels[static_cast<std::size_t>(y) * stride + x], kUntouched);
  }
}

// Every cut of a stream, each in a buffer of its own size: the decoder either
// fails or gives the whole visible image, and never reads past the cut.
TEST(GifDecoder, EveryCutOfAStreamFailsOrDecodesWhole) {
  const auto whole = giftest::GifBuilder(6, 6, kFour)
                         .Comment("cut")
                         .GraphicControl(0, 0, 2)
                         .Image(0, 0, 6, 8, Indices(6, 8), kFour)
                         .Trailer()
                         .Bytes();
  platform::CGifDecoder full;
  ASSERT_EQ(full.Decode(whole.data(), whole.size(), 100), kOk);
  std::vector<std::uint32_t> expected(36);
  full.WriteArgb(expected.data(), 6);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> cut = Cut(whole, size);
    platform::CGifDecoder gif;
    if (gif.Decode(cut.data(), cut.size(), 100) != kOk) {
      EXPECT_EQ(gif.Width(), 0) << size;
      continue;
    }
    ASSERT_EQ(gif.Width(), 6) << size;
    ASSERT_EQ(gif.Height(), 6) << size;
    std::vector<std::uint32_t> pixels(36);
    gif.WriteArgb(pixels.data(), 6);
    EXPECT_EQ(pixels, expected) << size;
  }
}

// Code sizes below 2, which the format does not allow but some writers give:
// the width grows once the codes read since the clear pass its largest code,
// so at size 1 right after the first code. The data is as giflib reads it.
TEST(GifDecoder, CodeSizesBelowTwoWidenAfterTheirFirstCode) {
  struct Case {
    const char* name;
    int codeSize;
    std::vector<std::uint8_t> data;  // sub-blocks
    std::vector<std::uint8_t> indices;
  } cases[] = {
      {"code size 1",
       1,
       {0x05, 0x12, 0xA6, 0x76, 0x06, 0x03, 0x00},
       {0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 0}},
      {"code size 0", 0, {0x03, 0xCD, 0x1A, 0x02, 0x00}, std::vector<std::uint8_t>(16, 0)},
  };
  const giftest::Palette two = {0xFF0000, 0x0000FF};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = giftest::GifBuilder(8, 2, two).Bytes();
    bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 8, 0, 2, 0, 0});
    bytes.push_back(static_cast<std::uint8_t>(c.codeSize));
    bytes.insert(bytes.end(), c.data.begin(), c.data.end());
    bytes.push_back(0x3B);
    platform::CGifDecoder gif;
    ASSERT_EQ(gif.Decode(bytes.data(), bytes.size(), 16), kOk) << c.name;
    std::vector<std::uint32_t> pixels(16);
    gif.WriteArgb(pixels.data(), 8);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      EXPECT_EQ(pixels[i], 0xFF000000u | two[c.indices[i]]) << c.name << " at " << i;
  }
}
