/*
 * Builds a list of named GIF inputs, sound and damaged, and turns the walk over one input into
 * text. GifFixtures reads its first input from disk and composes the others with GifBuilder. The
 * tests form golden file names from a fixture's name, so a renamed fixture needs renamed golden
 * files. DescribeWalk takes frames from a CGifWalk until none is left, writing a line for each and
 * keeping the frame streams in the same order.
 */
#include "tests/controls/GifFixtures.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "controls/gif/GifWalk.h"
#include "tests/controls/GifBuilder.h"

namespace giftest {

namespace {

// Four entries make a 12-byte table and allow the colour indexes 0 to 3 used below.
const Palette kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

}  // namespace

// The resource has to stay the first entry, because a walk test picks it with front().
std::vector<Fixture> GifFixtures() {
  std::vector<Fixture> out;
  // The file the program embeds as its loading animation.
  std::ifstream resource(DZ_LOADING_GIF, std::ios::binary);
  // Stream buffer iterators copy the bytes as they are, where formatted reading would skip
  // whitespace. A file that cannot be opened gives an empty vector here.
  out.push_back({"resource", std::vector<std::uint8_t>(std::istreambuf_iterator<char>(resource),
                                                       std::istreambuf_iterator<char>())});

  // With no global table, both images carry kFour as a local one. Bytes() refers into the
  // temporary builder, and the fixture copies the bytes before that builder is destroyed.
  out.push_back({"no_global_table", GifBuilder(8, 8, {})
                                        .GraphicControl(1, 10)
                                        .SolidImage(0, 0, 8, 8, 1, kFour)
                                        .GraphicControl(1, 10)
                                        .SolidImage(2, 2, 4, 4, 2, kFour)
                                        .Trailer()
                                        .Bytes()});
  // Other extensions stand between each graphic control and its image, so the two are not adjacent
  // in the input.
  out.push_back({"extension_inside_frame", GifBuilder(8, 8, kFour)
                                               .Application()
                                               .GraphicControl(2, 6)
                                               .Comment("inside the first frame")
                                               .SolidImage(0, 0, 8, 8, 0)
                                               .Comment("between frames")
                                               .GraphicControl(0, 7)
                                               .Application()
                                               .SolidImage(1, 1, 6, 6, 1)
                                               .Trailer()
                                               .Bytes()});
  // The two controls ahead of the first image differ in disposal and delay (2 and 7, then 3 and
  // 9), so the golden line shows which one the frame gets.
  out.push_back({"two_gce_one_image", GifBuilder(8, 8, kFour)
                                          .GraphicControl(2, 7)
                                          .GraphicControl(3, 9)
                                          .SolidImage(0, 0, 8, 8, 0)
                                          .GraphicControl(1, 4)
                                          .SolidImage(0, 0, 8, 8, 1)
                                          .Trailer()
                                          .Bytes()});
  // The first image has no graphic control, so the golden line records the delay and disposal
  // given to such a frame. The later control differs (3 and 20), which would show if it reached
  // back.
  out.push_back({"frame_without_gce", GifBuilder(8, 8, kFour)
                                          .SolidImage(0, 0, 8, 8, 2)
                                          .GraphicControl(3, 20)
                                          .SolidImage(4, 0, 4, 8, 3)
                                          .Trailer()
                                          .Bytes()});
  // 0x99 begins no GIF block. A whole third frame follows the damage, so a walk that searched for
  // the next block would show up as an extra frame.
  out.push_back({"damage_after_two", GifBuilder(8, 8, kFour)
                                         .GraphicControl(2, 5)
                                         .SolidImage(0, 0, 8, 8, 0)
                                         .GraphicControl(2, 5)
                                         .SolidImage(0, 0, 8, 8, 1)
                                         .Raw({0x99, 0x21, 0xF9})
                                         .GraphicControl(2, 5)
                                         .SolidImage(0, 0, 8, 8, 2)
                                         .Trailer()
                                         .Bytes()});
  // 0x77 is an extension label the walk does not recognise, and it stops there with one frame
  // taken although a whole frame follows.
  out.push_back({"damage_after_one", GifBuilder(8, 8, kFour)
                                         .GraphicControl(2, 5)
                                         .SolidImage(0, 0, 8, 8, 0)
                                         .Raw({0x21, 0x77, 0x00})
                                         .GraphicControl(2, 5)
                                         .SolidImage(0, 0, 8, 8, 1)
                                         .Trailer()
                                         .Bytes()});
  {
    // The chained calls return a reference to the temporary, so this line copies the builder
    // before the temporary is gone.
    GifBuilder cut = GifBuilder(8, 8, kFour)
                         .GraphicControl(0, 5)
                         .SolidImage(0, 0, 8, 8, 0)
                         .GraphicControl(0, 5)
                         .SolidImage(0, 0, 8, 8, 1);
    // A third image whose data sub-block claims more bytes than remain.
    cut.GraphicControl(0, 5).Raw({0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0x02, 0x40, 0x01, 0x02});
    // The last sub-block claims 0x40 (64) bytes, two are there, and no trailer is added.
    out.push_back({"block_past_end", cut.Bytes()});
  }
  out.push_back(
      {"trailer_first", GifBuilder(8, 8, kFour).Trailer().SolidImage(0, 0, 8, 8, 0).Bytes()});
  {
    // Two frames whose image data starts with a code no table holds.
    const std::vector<std::uint8_t> junk = {0x2C, 0, 0,    0,    0,    8,    0,    8,
                                            0,    0, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x00};
    // The sub-block framing is sound: three data bytes, then the zero terminator. Codes start at 3
    // bits for code size 2, so the first one reads 7, while 4 and 5 are clear and end and the
    // table has no entry 7 yet.
    out.push_back({"every_frame_undecodable", GifBuilder(8, 8, kFour)
                                                  .GraphicControl(0, 5)
                                                  .Raw(junk)
                                                  .GraphicControl(0, 5)
                                                  .Raw(junk)
                                                  .Trailer()
                                                  .Bytes()});
  }
  // The first graphic control precedes a plain text block instead of an image, so the golden lines
  // show what becomes of that control and its delay.
  out.push_back({"plain_text_frame", GifBuilder(8, 8, kFour)
                                         .GraphicControl(0, 5)
                                         .PlainText("hello")
                                         .GraphicControl(0, 5)
                                         .SolidImage(0, 0, 8, 8, 1)
                                         .GraphicControl(0, 5)
                                         .SolidImage(0, 0, 8, 8, 2)
                                         .Trailer()
                                         .Bytes()});
  return out;
}

// An input that Begin refuses gives an empty summary and no streams.
WalkResult DescribeWalk(const std::vector<std::uint8_t>& input) {
  WalkResult result;
  std::ostringstream text;
  CGifWalk walk;
  if (walk.Begin(input.data(), input.size()) == GifWalkResult::Ok) {
    int index = 0;
    while (std::optional<GifFrameStream> f = walk.TakeNextFrame()) {
      // The size has to be read before the move below takes the bytes out of the frame.
      text << "frame " << index++ << ": bytes " << f->bytes.size() << " delay " << f->delay
           << " disposal " << f->disposal << " at " << f->left << "," << f->top << " size "
           << f->width << "x" << f->height << "\n";
      result.streams.push_back(std::move(f->bytes));
    }
  }
  result.summary = text.str();
  return result;
}

}  // namespace giftest
