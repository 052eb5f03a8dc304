// How a positive (cell) font height maps to the em the text is drawn with.
// GDI does this itself from the face's own metrics, so this test is the Linux
// backend's; under Wine the face is a substitute with other metrics.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Drawing.h"

using platform::CBitmap;
using platform::CDC;

// The status line asks for a cell height of 17 pixels, as a LOGFONT would;
// the backend draws it with the face's em of 13.
TEST(Drawing, PositiveHeightIsACellHeight) {
  auto draw = [](int height) {
    CBitmap bitmap;
    bitmap.CreateBitmap(300, 30);
    CDC dc(bitmap);
    dc.SelectFont({L"맑은 고딕", height, true, "ko"});
    dc.SetTextColor(0xF2F2F2);
    dc.DrawTextLine(L"설치 준비 중입니다.", {0, 0, 300, 30},
                    platform::kDtLeft | platform::kDtSingleLine);
    return std::vector<std::uint32_t>(bitmap.Bits(), bitmap.Bits() + 300 * 30);
  };
  EXPECT_EQ(draw(17), draw(-13));
  EXPECT_NE(draw(17), draw(-17));
}
