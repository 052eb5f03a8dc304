#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "controls/gif/GifPicture.h"
#include "platform/Resources.h"
#include "tests/controls/GifBuilder.h"
#include "tests/controls/GifFixtures.h"

namespace {

std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(GIF_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

const giftest::Palette kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

}  // namespace

// Regenerate with the dz_regenerate_gif_golden target after a deliberate change.
TEST(GifGolden, FrameStreamsMatchTheGoldenFiles) {
  for (const giftest::Fixture& fixture : giftest::GifFixtures()) {
    SCOPED_TRACE(fixture.name);
    const giftest::WalkResult walk = giftest::DescribeWalk(fixture.bytes);
    EXPECT_EQ(walk.summary, ReadGolden(fixture.name + ".txt"));
    for (std::size_t i = 0; i < walk.streams.size(); ++i)
      EXPECT_TRUE(AsString(walk.streams[i]) ==
                  ReadGolden(fixture.name + "." + std::to_string(i) + ".gif"))
          << "frame " << i;
  }
}

TEST(GifLoad, TheResourceGivesEighteenFramesOfItsOwnStream) {
  const auto res = platform::FindResourceBytes(platform::RT_GIF, platform::IDR_LOADING_GIF);
  CGifPicture walker;
  ASSERT_TRUE(walker.BeginWalk(res.data, res.size));
  const std::string prefix(reinterpret_cast<const char*>(res.data), 397);
  int count = 0;
  while (auto frame = walker.TakeNextFrame()) {
    SCOPED_TRACE(count);
    EXPECT_EQ(frame->delay, 5);
    EXPECT_EQ(frame->disposal, 2);
    EXPECT_EQ(frame->left, 0);
    EXPECT_EQ(frame->top, 0);
    EXPECT_EQ(frame->width, 48);
    EXPECT_EQ(frame->height, 48);
    const std::string bytes = AsString(frame->bytes);
    EXPECT_EQ(bytes.substr(0, 397), prefix);
    EXPECT_EQ(bytes.substr(397, 3), std::string("\x21\xF9\x04", 3));
    EXPECT_EQ(bytes[405], '\x2C') << "image directly after the 8-byte extension";
    EXPECT_EQ(bytes.back(), '\x3B');
    ++count;
  }
  EXPECT_EQ(count, 18);

  CGifPicture control;
  control.MoveWindow({181, 75, 181 + 10, 75 + 10});
  ASSERT_TRUE(control.LoadFromMemory(res.data, res.size));
  EXPECT_TRUE(control.IsGif());
  EXPECT_EQ(control.FrameCount(), 18u);
  EXPECT_EQ(control.GetWindowRect(), (platform::CRect{181, 75, 229, 123}));
  EXPECT_EQ(control.Background(), 0xF0F0F0u);
  EXPECT_EQ(control.SurfacePixel(47, 47), 0xF0F0F0u) << "first fill, menu colour";
}

TEST(GifWalk, BlockKindsAndLengths) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    GifBlockKind kind;
    std::int32_t length;
  } cases[] = {
      {"comment", {0x21, 0xFE, 2, 'h', 'i', 0}, GifBlockKind::Comment, 6},
      {"graphic control", {0x21, 0xF9, 4, 0, 0, 0, 0, 0}, GifBlockKind::GraphicControl, 8},
      {"graphic control cut short", {0x21, 0xF9, 4, 0}, GifBlockKind::GraphicControl, -1},
      {"application", {0x21, 0xFF, 11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', '3', 1, 9, 0},
       GifBlockKind::Application, 17},
      {"plain text", {0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, GifBlockKind::PlainText, 16},
      {"image with local table", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 2, 1, 0x44, 0},
       GifBlockKind::Image, 20},
      {"chain past the end", {0x21, 0xFE, 5, 'a'}, GifBlockKind::Comment, -1},
      {"no terminator", {0x21, 0xFE, 1, 'a'}, GifBlockKind::Comment, -1},
      {"local table past the end", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 1, 2}, GifBlockKind::Image, -1},
      {"trailer", {0x3B}, GifBlockKind::Trailer, 1},
      {"unknown label", {0x21, 0x02, 0}, GifBlockKind::Unrecognised, -1},
      {"introducer at the very end", {0x21}, GifBlockKind::Unrecognised, -1},
      {"other byte", {0x00}, GifBlockKind::Unrecognised, -1},
  };
  for (const Case& c : cases) {
    auto bytes = giftest::GifBuilder(1, 1, {}).Raw(c.block).Bytes();
    CGifPicture walker;
    ASSERT_TRUE(walker.BeginWalk(bytes.data(), bytes.size())) << c.name;
    EXPECT_EQ(walker.ClassifyBlock(), c.kind) << c.name;
    EXPECT_EQ(walker.BlockLength() > 0 ? walker.BlockLength() : -1, c.length) << c.name;
  }
}

TEST(GifWalk, FramesAreCountedByTheSameGrammarAsTheyAreTaken) {
  for (const giftest::Fixture& fixture : giftest::GifFixtures()) {
    CGifPicture walker;
    if (!walker.BeginWalk(fixture.bytes.data(), fixture.bytes.size())) continue;
    int skipped = 0;
    while (walker.SkipFrame()) ++skipped;
    walker.RewindWalk();
    int taken = 0;
    while (walker.TakeNextFrame()) ++taken;
    EXPECT_EQ(skipped, taken) << fixture.name;
  }
}

TEST(GifLoad, InputsThatLoadNothing) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"trailer first", giftest::GifBuilder(8, 8, kFour).Trailer().Bytes()},
      {"header only", {'G', 'I', 'F', '8', '9', 'a'}},
      {"global table cut short", {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0x87, 0, 0, 1, 2, 3}},
      {"not a picture", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
      {"two small frames on a 16384 x 28814 screen",
       giftest::GifBuilder(0x4000, 0x708E, kFour)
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

TEST(GifLoad, AnUnknownVersionIsNoGifAndTheDecoderDecides) {
  const auto bytes =
      giftest::GifBuilder(8, 8, kFour, "88a").SolidImage(0, 0, 8, 8, 1).Trailer().Bytes();
  CGifPicture control;
  EXPECT_FALSE(control.BeginWalk(bytes.data(), bytes.size()));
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
  EXPECT_EQ(control.FrameCount(), 0u);
  ASSERT_NE(control.Picture(), nullptr);
  EXPECT_EQ(control.Width(), 10);
  EXPECT_EQ(control.Height(), 6);
  EXPECT_TRUE(control.StartPlayback());
  EXPECT_FALSE(control.IsPlaying());
  EXPECT_EQ(control.SurfacePixel(2, 1), 0xFF0000u) << "blue image at its own place";
  EXPECT_EQ(control.SurfacePixel(0, 0), 0xF0F0F0u);
}

TEST(GifLoad, BitmapIsSizedFromItsHimetricExtent) {
  // 2 x 3 pixels, 24-bit, bottom-up.
  std::vector<std::uint8_t> bmp = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                   2,   0,   0,  0, 3, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 24, 0, 0, 0};
  bmp.resize(54, 0);
  bmp.resize(78, 0x40);
  platform::SetScreenPixelsPerInch(96);
  CGifPicture control;
  ASSERT_TRUE(control.LoadFromMemory(bmp.data(), bmp.size()));
  EXPECT_FALSE(control.IsGif());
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
  dc.FillSolidRect({0, 0, 4, 4}, 0x010203);
  control.OnPaint(dc);
  EXPECT_EQ(target.GetPixel(0, 0), 0x010203u);

  const auto bytes = giftest::GifBuilder(8, 8, kFour).SolidImage(0, 0, 8, 8, 0).Trailer().Bytes();
  ASSERT_TRUE(control.LoadFromMemory(bytes.data(), bytes.size()));
  control.ClearPicture();
  EXPECT_EQ(control.Width(), 8);
  EXPECT_FALSE(control.IsLoaded());
  EXPECT_EQ(control.Background(), 0xFFFFFFu);
  control.OnPaint(dc);
  EXPECT_EQ(target.GetPixel(0, 0), 0x010203u);
}
