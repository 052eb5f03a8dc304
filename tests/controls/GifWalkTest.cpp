// The block walk on its own: bytes in, frame streams and named results out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "controls/gif/GifWalk.h"
#include "tests/controls/GifBuilder.h"
#include "tests/controls/GifFixtures.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so a missing golden file
// reaches the comparison as empty text.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(GIF_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A golden summary without its last line, which the control's load writes.
std::string WalkLines(const std::string& summary) {
  // The search starts just before the closing newline, so it finds the one that ends the line
  // before. For "a\nb\n", of size 4, it starts at index 2, stops at 1 and keeps "a\n". A summary
  // of one line gives an empty string.
  const std::size_t last = summary.rfind('\n', summary.size() >= 2 ? summary.size() - 2 : 0);
  return last == std::string::npos ? std::string() : summary.substr(0, last + 1);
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
    EXPECT_EQ(walk.summary, WalkLines(ReadGolden(fixture.name + ".txt")));
    for (std::size_t i = 0; i < walk.streams.size(); ++i)
      EXPECT_TRUE(AsString(walk.streams[i]) ==
                  ReadGolden(fixture.name + "." + std::to_string(i) + ".gif"))
          << "frame " << i;
  }
}

TEST(GifWalk, TheResourceGivesEighteenFramesOfItsOwnStream) {
  const std::vector<std::uint8_t> res = giftest::GifFixtures().front().bytes;
  CGifWalk walk;
  ASSERT_EQ(walk.Begin(res.data(), res.size()), GifWalkResult::Ok);
  EXPECT_EQ(walk.ScreenWidth(), 48);
  EXPECT_EQ(walk.ScreenHeight(), 48);
  EXPECT_EQ(walk.GlobalTableSize(), 384);
  // 397 is 6 bytes of signature and version, 7 of screen descriptor and 384 of global table (128
  // colours of 3 bytes). Every frame's stream must open with these same bytes, so it carries its
  // palette without the other frames.
  const std::string prefix(res.begin(), res.begin() + 397);
  int count = 0;
  while (auto frame = walk.TakeNextFrame()) {
    SCOPED_TRACE(count);
    EXPECT_EQ(frame->delay, 5);
    EXPECT_EQ(frame->disposal, 2);
    EXPECT_EQ(frame->left, 0);
    EXPECT_EQ(frame->top, 0);
    EXPECT_EQ(frame->width, 48);
    EXPECT_EQ(frame->height, 48);
    const std::string bytes = AsString(frame->bytes);
    EXPECT_EQ(bytes.substr(0, 397), prefix);
    // Introducer, label and data size 4 of the graphic control extension. It fills offsets 397 to
    // 404, which puts the image's 0x2C at 405.
    EXPECT_EQ(bytes.substr(397, 3), std::string("\x21\xF9\x04", 3));
    EXPECT_EQ(bytes[405], '\x2C') << "image directly after the 8-byte extension";
    EXPECT_EQ(bytes.back(), '\x3B');
    ++count;
  }
  EXPECT_EQ(count, 18);
  EXPECT_EQ(walk.Result(), GifWalkResult::Trailer);
}

// The block under test comes right after the header, so the walk stands on it once Begin returns.
// A block cut short keeps its kind and loses only its length.
TEST(GifWalk, BlockKindsAndLengths) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    GifBlockKind kind;
    // Bytes from the introducer through the terminator, or -1 where the block cannot be measured.
    // The image case adds up as 10 for the descriptor, 6 for the local table (0x80 means two
    // colours of 3 bytes), 1 for the code size, 2 for the sub-block and 1 for the terminator: 20.
    std::int32_t length;
  } cases[] = {
      {"comment", {0x21, 0xFE, 2, 'h', 'i', 0}, GifBlockKind::Comment, 6},
      {"graphic control", {0x21, 0xF9, 4, 0, 0, 0, 0, 0}, GifBlockKind::GraphicControl, 8},
      {"graphic control cut short", {0x21, 0xF9, 4, 0}, GifBlockKind::GraphicControl, -1},
      {"application",
       {0x21, 0xFF, 11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', '3', 1, 9, 0},
       GifBlockKind::Application,
       17},
      {"plain text",
       {0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       GifBlockKind::PlainText,
       16},
      {"image with local table",
       {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 2, 1, 0x44, 0},
       GifBlockKind::Image,
       20},
      {"chain past the end", {0x21, 0xFE, 5, 'a'}, GifBlockKind::Comment, -1},
      {"no terminator", {0x21, 0xFE, 1, 'a'}, GifBlockKind::Comment, -1},
      {"local table past the end",
       {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 1, 2},
       GifBlockKind::Image,
       -1},
      {"trailer", {0x3B}, GifBlockKind::Trailer, 1},
      {"unknown label", {0x21, 0x02, 0}, GifBlockKind::Unrecognised, -1},
      {"introducer at the very end", {0x21}, GifBlockKind::Unrecognised, -1},
      {"other byte", {0x00}, GifBlockKind::Unrecognised, -1},
  };
  for (const Case& c : cases) {
    auto bytes = giftest::GifBuilder(1, 1, {}).Raw(c.block).Bytes();
    CGifWalk walk;
    ASSERT_EQ(walk.Begin(bytes.data(), bytes.size()), GifWalkResult::Ok) << c.name;
    EXPECT_EQ(walk.ClassifyBlock(), c.kind) << c.name;
    // Zero and negative results both count as -1 here, so the test requires that no positive
    // length is reported, not which value stands for that.
    EXPECT_EQ(walk.BlockLength() > 0 ? walk.BlockLength() : -1, c.length) << c.name;
  }
}

TEST(GifWalk, FramesAreCountedByTheSameGrammarAsTheyAreTaken) {
  for (const giftest::Fixture& fixture : giftest::GifFixtures()) {
    CGifWalk walk;
    if (walk.Begin(fixture.bytes.data(), fixture.bytes.size()) != GifWalkResult::Ok) continue;
    std::vector<GifFrameStream> skipped;
    // SkipFrame fills the same object on each pass, so push_back has to copy it before the next
    // call writes over it.
    for (GifFrameStream measured; walk.SkipFrame(&measured);) skipped.push_back(measured);
    // The result and position are read before Rewind, because the second pass leaves its own in
    // their place.
    const GifWalkResult skipEnd = walk.Result();
    const std::int32_t skipStop = walk.Position();
    walk.Rewind();
    std::size_t taken = 0;
    while (std::optional<GifFrameStream> frame = walk.TakeNextFrame()) {
      // Keeps the index below in range when taking yields more frames than skipping did. The size
      // check after the loop catches the opposite case.
      ASSERT_LT(taken, skipped.size()) << fixture.name;
      const GifFrameStream& m = skipped[taken++];
      // Counting reads what cutting reads, so a load can price every frame
      // before it cuts the first.
      EXPECT_TRUE(m.bytes.empty()) << fixture.name;
      EXPECT_EQ(
          (std::vector<int>{m.delay, m.width, m.height, m.left, m.top, m.disposal, m.interlaced}),
          (std::vector<int>{frame->delay, frame->width, frame->height, frame->left, frame->top,
                            frame->disposal, frame->interlaced}))
          << fixture.name << " frame " << taken - 1;
    }
    EXPECT_EQ(skipped.size(), taken) << fixture.name;
    EXPECT_EQ(skipEnd, walk.Result()) << fixture.name;
    EXPECT_EQ(skipStop, walk.Position()) << fixture.name;
  }
}

// Why a walk refused its input or stopped, after the frames it found.
TEST(GifWalk, NamesWhyItFoundNoFurtherFrame) {
  const auto frame =
      giftest::GifBuilder(4, 4, kFour).GraphicControl(0, 5).SolidImage(0, 0, 4, 4, 1);
  // Copies the builder, so each tail follows the same complete first frame and no case sees
  // another's bytes. That frame is why the cases that begin well expect a count of 1.
  auto with = [&](std::vector<std::uint8_t> tail) {
    return giftest::GifBuilder(frame).Raw(tail).Bytes();
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    GifWalkResult begin;
    int frames;
    // What Result() says after the walk. When Begin refuses the input this stays NotStarted, so
    // the reason for a refusal comes only from Begin's return value.
    GifWalkResult end;
  } cases[] = {
      {"not a picture",
       {'h', 'e', 'l', 'l', 'o', '!', 0, 0, 0, 0, 0, 0, 0},
       GifWalkResult::NotGif,
       0,
       GifWalkResult::NotStarted},
      {"unknown version", giftest::GifBuilder(4, 4, kFour, "88a").Trailer().Bytes(),
       GifWalkResult::NotGif, 0, GifWalkResult::NotStarted},
      {"header only",
       {'G', 'I', 'F', '8', '9', 'a', 8, 0},
       GifWalkResult::ShortHeader,
       0,
       GifWalkResult::NotStarted},
      {"global table cut short",
       {'G', 'I', 'F', '8', '7', 'a', 8, 0, 8, 0, 0x87, 0, 0, 1, 2},
       GifWalkResult::ShortHeader,
       0,
       GifWalkResult::NotStarted},
      {"trailer", with({0x3B}), GifWalkResult::Ok, 1, GifWalkResult::Trailer},
      {"data ends between blocks", with({}), GifWalkResult::Ok, 1, GifWalkResult::EndOfData},
      {"unknown extension", with({0x21, 0x77, 0}), GifWalkResult::Ok, 1,
       GifWalkResult::UnrecognisedBlock},
      {"stray byte", with({0x00}), GifWalkResult::Ok, 1, GifWalkResult::UnrecognisedBlock},
      {"graphic control without its image", with({0x21, 0xF9, 4, 0, 5, 0, 0, 0, 0x3B}),
       GifWalkResult::Ok, 1, GifWalkResult::Trailer},
      {"image data past the end", with({0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 9, 1}),
       GifWalkResult::Ok, 1, GifWalkResult::BlockPastEnd},
      {"comment past the end", with({0x21, 0xFE, 9, 'a'}), GifWalkResult::Ok, 1,
       GifWalkResult::BlockPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGifWalk walk;
    ASSERT_EQ(walk.Begin(c.bytes.data(), c.bytes.size()), c.begin);
    EXPECT_EQ(walk.IsWalking(), c.begin == GifWalkResult::Ok);
    // The loop runs after a refused Begin too: asking for a frame must then give none, which is
    // the expected count of 0.
    int frames = 0;
    while (walk.TakeNextFrame()) ++frames;
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(walk.Result(), c.end);
  }
}

// Whole rows in stored order through the last row the screen shows.
TEST(GifWalk, PixelsToDecodeCountsTheRowsUpToTheLastVisibleOne) {
  struct Case {
    const char* name;
    // After the empty bytes and a zero, the numbers are width, height, left and top.
    GifFrameStream frame;
    std::int64_t pixels;
  } cases[] = {
      {"inside the screen", {{}, 0, 10, 4, 2, 3, 0, false}, 40},
      {"wider and taller than the screen", {{}, 0, 100, 50, 0, 0, 0, false}, 100 * 16},
      {"below the screen", {{}, 0, 4, 4, 0, 16, 0, false}, 0},
      {"right of the screen", {{}, 0, 4, 4, 16, 0, 0, false}, 0},
      // Rows 0 and 1 of 16: passes one to three (8 rows), then row 1.
      {"interlaced, two rows visible", {{}, 0, 3, 16, 0, 14, 0, true}, 3 * 9},
      {"interlaced, all visible", {{}, 0, 3, 16, 0, 0, 0, true}, 3 * 16},
      {"interlaced, first row only", {{}, 0, 3, 16, 0, 15, 0, true}, 3},
  };
  // The screen is 16 x 16. A visible row counts at its full width, so 100 x 50 at the origin costs
  // 100 * 16. Interlaced rows are stored as 0, 8, then 4, 12, then 2, 6, 10, 14, then the odd
  // ones: with top 14, row 1 is the last visible and the ninth stored, giving 3 * 9.
  for (const Case& c : cases) EXPECT_EQ(PixelsToDecode(c.frame, 16, 16), c.pixels) << c.name;
}
