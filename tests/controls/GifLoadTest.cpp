#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "controls/gif/GifPicture.h"
#include "platform/Resources.h"
#include "tests/controls/GifBuilder.h"
#include "tests/controls/GifFixtures.h"
#include "tests/controls/StillBuilder.h"

namespace {

// A file that cannot be opened reads as an empty string, so the comparison reports it. Binary mode
// keeps the line ends as stored.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(GIF_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Entries are 0xRRGGBB, while SurfacePixel returns a COLORREF with blue in the high byte, so index
// 2 reads back as 0xFF0000. ClaimingImage relies on the table having four entries.
const giftest::Palette kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// An image block of one colour claiming `w` x `h` pixels at (left, top) whose
// data holds only its first `dataRows` rows.
std::vector<std::uint8_t> ClaimingImage(int left, int top, int w, int h, int dataRows,
                                        std::uint8_t index) {
  // The image is encoded with dataRows as its height, so the data is sound LZW for full rows of w
  // pixels. The screen size does not matter, as the header is cut off next.
  const auto whole =
      giftest::GifBuilder(1, 1, kFour).SolidImage(left, top, w, dataRows, index).Bytes();
  // Skips 13 bytes of header and screen descriptor and 12 bytes of colour table (4 x 3), so the
  // block starts at its 0x2C separator. A palette of another size would need another offset.
  std::vector<std::uint8_t> block(whole.begin() + 13 + 12, whole.end());
  // Bytes 7 and 8 of an image block hold the height, low byte first, so 8192 (0x2000) is stored as
  // 0x00, 0x20.
  block.at(7) = static_cast<std::uint8_t>(h & 0xFF);
  block.at(8) = static_cast<std::uint8_t>(h >> 8);
  return block;
}

// Two-frame GIF on a `w` x `h` screen, each frame a solid image of `fw` x `fh`.
std::vector<std::uint8_t> TwoFrames(int w, int h, int fw, int fh) {
  // Frames of the full screen size cost as much memory as the surface, while small ones leave the
  // surface as nearly the whole cost.
  return giftest::GifBuilder(w, h, kFour)
      .GraphicControl(1, 5)
      .SolidImage(0, 0, fw, fh, 1)
      .GraphicControl(1, 5)
      .SolidImage(0, 0, fw, fh, 2)
      .Trailer()
      .Bytes();
}

// `count` solid frames filling a `w` x `h` screen, the data of each complete.
std::vector<std::uint8_t> FullFrames(int w, int h, int count) {
  std::vector<std::vector<std::uint8_t>> images;  // one image block a colour, written once
  for (std::uint8_t index = 0; index < 4; ++index) {
    const auto whole = giftest::GifBuilder(w, h, kFour).SolidImage(0, 0, w, h, index).Bytes();
    images.emplace_back(whole.begin() + 13 + 12, whole.end());
  }
  giftest::GifBuilder gif(w, h, kFour);
  for (int i = 0; i < count; ++i)
    gif.GraphicControl(1, 5).Raw(images[static_cast<std::size_t>(i % 4)]);
  return gif.Trailer().Bytes();
}

// `count` frames of one pixel each on a 16 x 16 screen.
std::vector<std::uint8_t> ManyTinyFrames(int count) {
  // The position runs along the rows and starts over after 256 frames: frame 17 sits at (1, 1) and
  // frame 256 at (0, 0) again. No frame falls outside the screen, so clipping removes none of
  // them.
  giftest::GifBuilder gif(16, 16, kFour);
  for (int i = 0; i < count; ++i) gif.GraphicControl(1, 5).SolidImage(i % 16, i / 16 % 16, 1, 1, 1);
  return gif.Trailer().Bytes();
}

}  // namespace

// The last line of each golden summary: what the control made of the fixture.
TEST(GifGolden, LoadsMatchTheGoldenFiles) {
  for (const giftest::Fixture& fixture : giftest::GifFixtures()) {
    const std::string golden = ReadGolden(fixture.name + ".txt");
    // The search starts before the final newline: in "a\nb\n" it begins at index 2, finds the
    // newline at 1 and leaves "b\n". Without an earlier newline the whole text is the load's line.
    // The size check keeps the unsigned subtraction from wrapping.
    const std::size_t last = golden.rfind('\n', golden.size() >= 2 ? golden.size() - 2 : 0);
    EXPECT_EQ(giftest::DescribeLoad(fixture.bytes),
              last == std::string::npos ? golden : golden.substr(last + 1))
        << fixture.name;
  }
}

TEST(GifLoad, TheResourceFillsTheControlWithEighteenFrames) {
  const auto res = platform::FindResourceBytes(platform::kResourceGif, platform::IDR_LOADING_GIF);
  CGifPicture control;
  // The window starts at 10 x 10, so the 48 x 48 rectangle checked below can come from the load
  // alone.
  control.MoveWindow({181, 75, 181 + 10, 75 + 10});
  ASSERT_TRUE(control.LoadFromMemory(res.data, res.size));
  EXPECT_TRUE(control.IsGif());
  ASSERT_EQ(control.FrameCount(), 18u);
  for (std::size_t i = 0; i < control.FrameCount(); ++i) {
    const GifFrame& f = control.Frame(i);
    // Comparing the six values as one vector makes a failure print them together.
    EXPECT_EQ((std::vector<int>{f.left, f.top, f.width, f.height, f.delay, f.disposal}),
              (std::vector<int>{0, 0, 48, 48, 5, 2}))
        << "frame " << i;
  }
  EXPECT_EQ(control.GetWindowRect(), (platform::CRect{181, 75, 229, 123}));
  EXPECT_EQ(control.Background(), 0xF0F0F0u);
  EXPECT_EQ(control.SurfacePixel(47, 47), 0xF0F0F0u) << "first fill, menu colour";
}

TEST(GifLoad, InputsThatLoadNothing) {
  // In the cut table case, flags 0x87 promise 256 entries (768 bytes) and three bytes follow. The
  // large screen has 472,088,576 pixels, beyond the 32 MB budget even at one byte a pixel, however
  // small its frames are.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"trailer first", giftest::GifBuilder(8, 8, kFour).Trailer().Bytes()},
      {"header only", {'G', 'I', 'F', '8', '9', 'a'}},
      {"global table cut short", {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0x87, 0, 0, 1, 2, 3}},
      {"not a picture", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
      {"two small frames on a 16384 x 28814 screen", giftest::GifBuilder(0x4000, 0x708E, kFour)
                                                         .SolidImage(0, 0, 8, 8, 1)
                                                         .SolidImage(2, 2, 4, 4, 2)
                                                         .Trailer()
                                                         .Bytes()},
  };
  for (const Case& c : cases) {
    CGifPicture control;
    EXPECT_FALSE(control.LoadFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_FALSE(control.IsLoaded()) << c.name;
  }
}

// Frames claiming 8192 x 8192 on a 16 x 16 screen, with data only for the rows
// the screen shows: what lies outside the screen is neither kept nor needed.
TEST(GifLoad, FramesAreClippedToTheScreenBeforeDecoding) {
  // The data rows are still 8192 pixels wide, since LZW data holds whole rows. Just the rows below
  // the screen are left out: 16 are given for the first frame and 4 for the second, which starts
  // at row 12.
  const auto gif = giftest::GifBuilder(16, 16, kFour)
                       .GraphicControl(1, 5)
                       .Raw(ClaimingImage(0, 0, 8192, 8192, 16, 1))
                       .GraphicControl(3, 7)
                       .Raw(ClaimingImage(8, 12, 8192, 8192, 4, 2))
                       .Trailer()
                       .Bytes();
  CGifPicture control;
  ASSERT_TRUE(control.LoadFromMemory(gif.data(), gif.size()));
  ASSERT_EQ(control.FrameCount(), 2u);
  EXPECT_EQ(control.Frame(0).width, 8192) << "the frame keeps what its descriptor says";
  EXPECT_EQ(control.Frame(0).picture->PixelWidth(), 16);
  EXPECT_EQ(control.Frame(0).picture->PixelHeight(), 16);
  // At (8, 12) on a 16 x 16 screen, 16 - 8 = 8 columns and 16 - 12 = 4 rows remain.
  EXPECT_EQ(control.Frame(1).picture->PixelWidth(), 8);
  EXPECT_EQ(control.Frame(1).picture->PixelHeight(), 4);
  EXPECT_EQ(control.Frame(1).delay, 7);
}

// The surface and every decoded frame share one budget of decoded memory; a
// picture beyond it loads nothing.
TEST(GifLoad, OneLoadDecodesNoMoreThanItsBudget) {
  // At four bytes a pixel, 2048 x 1024 takes 8 MB, so a surface and two frames need 24 MB and fit.
  // 4096 x 2049 needs 33,570,816 bytes against a budget of 33,554,432. A 2048 x 3000 surface takes
  // 24,576,000 bytes and fits alone, but not with a frame of its size.
  static_assert(kMaxDecodedBytes == 32 << 20, "the cases below are sized for 32 MB");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool loads;
  } cases[] = {
      {"surface and two frames within", TwoFrames(2048, 1024, 2048, 1024), true},
      {"thousands of 1 x 1 frames", ManyTinyFrames(9000), false},
      {"surface alone beyond", TwoFrames(4096, 2049, 4, 4), false},
      {"surface and two frames beyond", TwoFrames(2048, 2048, 2048, 2048), false},
      {"one frame beyond with its surface",
       giftest::GifBuilder(2048, 3000, kFour).SolidImage(0, 0, 2048, 3000, 1).Trailer().Bytes(),
       false},
  };
  for (const Case& c : cases) {
    CGifPicture control;
    EXPECT_EQ(control.LoadFromMemory(c.bytes.data(), c.bytes.size()), c.loads) << c.name;
    EXPECT_EQ(control.IsLoaded(), c.loads) << c.name;
    // A refusal may come after some frames were decoded, and those must be gone as well.
    if (!c.loads) {
      EXPECT_EQ(control.FrameCount(), 0u) << c.name << ": nothing kept";
      EXPECT_EQ(control.Picture(), nullptr) << c.name;
    }
  }
}

// A load's cost is read from the headers, every frame's and a still's with its
// surface, so a picture beyond the budget is refused before any of it is
// decoded: its first frames would cost as much as the whole budget.
TEST(GifLoad, PicturesBeyondTheBudgetAreRefusedBeforeAnythingIsDecoded) {
  static_assert(kMaxDecodedBytes == 32 << 20, "the cases below are sized for 32 MB");
  using giftest::kPngRgb;
  using giftest::kPngRgba;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"100 frames of 800 x 600", FullFrames(800, 600, 100)},
      {"17 frames of 800 x 600, the last one past the budget", FullFrames(800, 600, 17)},
      {"9000 frames of 1 x 1", ManyTinyFrames(9000)},
      // A still's surface has its size: the still may take half the budget.
      {"2896 x 2896 PNG of 16-bit RGBA samples", giftest::Png(2896, 2896, 16, kPngRgba, 0)},
      {"2048 x 2049 PNG of 8-bit samples", giftest::Png(2048, 2049, 8, kPngRgba, 0)},
      // 16-bit colour samples cost the decoder twice what 8-bit ones do.
      {"2048 x 2048 PNG of 16-bit RGB samples", giftest::Png(2048, 2048, 16, kPngRgb, 0)},
      {"1449 x 1449 PNG of 16-bit RGBA samples", giftest::Png(1449, 1449, 16, kPngRgba, 0)},
      {"BMP header claiming 2896 x 2896", giftest::Bmp(2896, 2896, 0, false)},
      {"JPEG frame header claiming 2896 x 2896", giftest::JpegHeader(2896, 2896)},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = platform::CPicture::DecodesStarted();
    CGifPicture control;
    EXPECT_FALSE(control.LoadFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_FALSE(control.IsLoaded()) << c.name;
    EXPECT_EQ(platform::CPicture::DecodesStarted() - before, 0u) << c.name << ": decoded";
  }
}

// The same kinds of picture up to the budget's edge load whole, each frame or
// still decoded once.
TEST(GifLoad, PicturesWithinTheBudgetAreDecodedOnceEach) {
  using giftest::kPngRgb;
  using giftest::kPngRgba;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int width;
    int height;
    std::uint64_t decodes;
    platform::COLORREF firstPixel;  // of the surface once drawn
  } cases[] = {
      {"16 frames of 800 x 600", FullFrames(800, 600, 16), 800, 600, 16, 0xF0F0F0},
      {"2048 x 2048 PNG of 8-bit samples", giftest::Png(2048, 2048, 8, kPngRgb, 0), 2048, 2048, 1,
       0x000000},
      {"1448 x 1448 PNG of 16-bit RGBA samples", giftest::Png(1448, 1448, 16, kPngRgba, 0), 1448,
       1448, 1, 0xF0F0F0},
      {"small PNG of 16-bit samples", giftest::Png(5, 3, 16, kPngRgb, 0x80), 5, 3, 1, 0x808080},
      {"small BMP", giftest::Bmp(5, 3, 0x123456), 5, 3, 1, 0x563412},
  };
  platform::SetScreenPixelsPerInch(96);
  for (const Case& c : cases) {
    const std::uint64_t before = platform::CPicture::DecodesStarted();
    CGifPicture control;
    ASSERT_TRUE(control.LoadFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_EQ(platform::CPicture::DecodesStarted() - before, c.decodes) << c.name;
    EXPECT_EQ(control.Width(), c.width) << c.name;
    EXPECT_EQ(control.Height(), c.height) << c.name;
    if (control.FrameCount() > 0) continue;  // the first frame is drawn by the playback thread
    EXPECT_TRUE(control.StartPlayback()) << c.name;
    EXPECT_EQ(control.SurfacePixel(0, 0), c.firstPixel) << c.name;
  }
}

TEST(GifLoad, AnUnknownVersionIsNoGifAndTheDecoderDecides) {
  const auto bytes =
      giftest::GifBuilder(8, 8, kFour, "88a").SolidImage(0, 0, 8, 8, 1).Trailer().Bytes();
  CGifPicture control;
  // The return value is left unchecked, because whether the decoder accepts such a version is its
  // own affair.
  control.LoadFromMemory(bytes.data(), bytes.size());
  EXPECT_FALSE(control.IsGif());
  EXPECT_EQ(control.FrameCount(), 0u);
}

TEST(GifLoad, OneFrameGoesToTheDecoderWhole) {
  const auto bytes = giftest::GifBuilder(10, 6, kFour)
                         .Application()
                         .GraphicControl(0, 0)
                         .SolidImage(2, 1, 4, 4, 2)
                         .Trailer()
                         .Bytes();
  CGifPicture control;
  ASSERT_TRUE(control.LoadFromMemory(bytes.data(), bytes.size()));
  // A GIF with one image keeps no frame list; the decoded picture stands for the whole file, so
  // its size is the 10 x 6 screen and not the 4 x 4 image.
  EXPECT_EQ(control.FrameCount(), 0u);
  ASSERT_NE(control.Picture(), nullptr);
  EXPECT_EQ(control.Width(), 10);
  EXPECT_EQ(control.Height(), 6);
  // Starting succeeds and puts the picture on the surface, but with nothing to animate the control
  // does not count as playing.
  EXPECT_TRUE(control.StartPlayback());
  EXPECT_FALSE(control.IsPlaying());
  EXPECT_EQ(control.SurfacePixel(2, 1), 0xFF0000u) << "blue image at its own place";
  EXPECT_EQ(control.SurfacePixel(0, 0), 0xF0F0F0u);
}

TEST(GifLoad, BitmapIsSizedFromItsHimetricExtent) {
  // 2 x 3 pixels, 24-bit, bottom-up.
  std::vector<std::uint8_t> bmp = {'B', 'M', 78, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0,
                                   0,   40,  0,  0, 0, 2, 0, 0, 0,  3, 0,  0, 0,
                                   1,   0,   24, 0, 0, 0, 0, 0, 24, 0, 0,  0};
  // The first resize completes the 54-byte header (14 + 40) with zeros. The second adds the
  // pixels: a row of 2 x 3 = 6 bytes is padded to 8, and three rows make 24, giving the 78 stored
  // in the file header.
  bmp.resize(54, 0);
  bmp.resize(78, 0x40);
  // Set explicitly, because the expected sizes depend on the resolution.
  platform::SetScreenPixelsPerInch(96);
  CGifPicture control;
  ASSERT_TRUE(control.LoadFromMemory(bmp.data(), bmp.size()));
  EXPECT_FALSE(control.IsGif());
  // 2 pixels at 96 per inch are 2 x 2540 / 96 = 52.9, rounded to 53. Converted back, 53 x 96 /
  // 2540 is 2.003, so the width is 2 again.
  EXPECT_EQ(control.Picture()->HimetricWidth(), 53);
  EXPECT_EQ(control.Width(), platform::MulDiv(53, 96, 2540));
  EXPECT_EQ(control.Height(), platform::MulDiv(control.Picture()->HimetricHeight(), 96, 2540));
  EXPECT_TRUE(control.StartPlayback());
  EXPECT_EQ(control.SurfacePixel(1, 1), 0x404040u);
}

TEST(GifLoad, ClearKeepsTheSizeAndPaintingBeforeALoadCopiesNothing) {
  CGifPicture control;
  platform::CBitmap target;
  target.CreateBitmap(4, 4);
  platform::CDC dc(target);
  // A marker colour that the control does not use, so a paint that copied anything would change
  // pixel (0, 0).
  dc.FillSolidRect({0, 0, 4, 4}, 0x010203);
  control.OnPaint(dc);
  EXPECT_EQ(target.GetPixel(0, 0), 0x010203u);

  const auto bytes = giftest::GifBuilder(8, 8, kFour).SolidImage(0, 0, 8, 8, 0).Trailer().Bytes();
  ASSERT_TRUE(control.LoadFromMemory(bytes.data(), bytes.size()));
  control.ClearPicture();
  EXPECT_EQ(control.Width(), 8);
  EXPECT_FALSE(control.IsLoaded());
  // Clearing changes the background to white; after a load it is 0xF0F0F0.
  EXPECT_EQ(control.Background(), 0xFFFFFFu);
  control.OnPaint(dc);
  EXPECT_EQ(target.GetPixel(0, 0), 0x010203u);
}
