// The rectangle arithmetic every backend and the core share
// (platform/common/Drawing.cpp).
#include <gtest/gtest.h>

#include "platform/Drawing.h"

namespace {

TEST(Drawing, IntersectionIsTheCommonPartOrEmpty) {
  using platform::CRect;
  struct Case {
    const char* name;
    CRect a;
    CRect b;
    CRect expected;
  };
  const Case cases[] = {
      {"Overlapping", {0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
      {"Inside", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {"Touching", {0, 0, 10, 10}, {10, 0, 20, 10}, {}},
      {"Apart", {0, 0, 10, 10}, {-5, 20, 5, 30}, {}},
      {"EmptyOne", {0, 0, 10, 10}, {3, 3, 3, 8}, {}},
      {"Negative", {-10, -10, 0, 0}, {-5, -20, 5, -5}, {-5, -10, 0, -5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Intersection(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(platform::Intersection(c.b, c.a), c.expected) << c.name;
  }
}

}  // namespace
