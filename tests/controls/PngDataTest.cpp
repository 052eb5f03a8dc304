// The Linux backend's PNG decoder (stb_image) inflates a PNG's image data for
// as long as the data goes on, whatever the header claims, so the backend
// measures the data against the header's rows first. (The Windows decoders
// stop at the header's rows by themselves.)
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Picture.h"
#include "tests/controls/StillBuilder.h"

TEST(PngData, DataBeyondTheHeadersRowsIsRefusedBeforeTheDecoderRuns) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool loads;
    std::uint64_t decodes;
  } cases[] = {
      {"1 x 1 over 64 MB of packed zeros", giftest::PngOverData(1, 1, std::uint64_t{64} << 20),
       false, 0},
      {"16 x 16 over one byte more than its rows", giftest::PngOverData(16, 16, 16 * 65 + 1), false,
       0},
      {"16 x 16 over its rows exactly", giftest::PngOverData(16, 16, 16 * 65), true, 1},
      // Too little data is damage, for the decoder to judge.
      {"16 x 16 over fewer bytes than its rows", giftest::PngOverData(16, 16, 16 * 65 - 7), false,
       1},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = platform::CPicture::DecodesStarted();
    const auto picture = platform::CPicture::Load(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(picture != nullptr, c.loads) << c.name;
    EXPECT_EQ(platform::CPicture::DecodesStarted() - before, c.decodes) << c.name;
  }
}
