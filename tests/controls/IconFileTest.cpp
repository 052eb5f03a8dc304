// The Linux backend's icon file (platform/linux/IconFile.h) over the icon the
// program carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/linux/IconFile.h"

// Whatever order the icon file lists its images in, the largest comes first.
TEST(Resources, IconImagesComeLargestFirst) {
  std::ifstream in(std::string(GFX_SOURCE_DIR) + "/resources/icon.ico", std::ios::binary);
  const std::vector<std::uint8_t> icon{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  ASSERT_GE(icon.size(), 6u + 2 * 16u);
  std::vector<std::uint8_t> swapped = icon;
  // The directory's two 16-byte entries in the other order.
  std::swap_ranges(swapped.begin() + 6, swapped.begin() + 22, swapped.begin() + 22);
  for (const auto& bytes : {icon, swapped}) {
    const auto images = platform::DecodeIconFile(bytes.data(), bytes.size());
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 32);
    EXPECT_EQ(images[1].width, 16);
  }
}
