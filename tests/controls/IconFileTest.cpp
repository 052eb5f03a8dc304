// The Linux backend's ICO reading (platform/linux/IconFile.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/Resources.h"
#include "platform/linux/IconFile.h"

// Whatever order the icon file lists its images in, the largest comes first.
TEST(Resources, IconImagesComeLargestFirst) {
  const platform::ResourceBytes icon =
      platform::FindResourceBytes(platform::kResourceIcon, platform::IDI_MAINFRAME);
  ASSERT_GE(icon.size, 6u + 2 * 16u);
  std::vector<std::uint8_t> swapped(icon.data, icon.data + icon.size);
  // The directory's two 16-byte entries in the other order.
  std::swap_ranges(swapped.begin() + 6, swapped.begin() + 22, swapped.begin() + 22);
  for (const auto& bytes : {std::vector<std::uint8_t>(icon.data, icon.data + icon.size), swapped}) {
    const auto images = platform::DecodeIconImages(bytes.data(), bytes.size());
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 32);
    EXPECT_EQ(images[1].width, 16);
  }
}
