/*
 * Checks a progress control that paints a colour gradient as a row of solid bands. Band count,
 * bounds, colour and filled length are tested first as plain arithmetic through static helpers.
 * The paint tests then set the control's fields, let OnPaint draw into an in-memory bitmap and
 * read pixels back, so their expected numbers follow from those helpers. Bar keeps the control,
 * bitmap and device context together; the last two tests build the control directly.
 */
#include <gtest/gtest.h>

#include "controls/progress/GradientProgressCtrl.h"

using platform::CBitmap;
using platform::CDC;
using platform::COLORREF;
using platform::CRect;
using platform::MakeRgb;

namespace {

// Red is the low byte: kYellow is red 254, green 212, blue 45, and kDark is 33, 34, 36. The
// differences are 221, 178 and 9, and the largest one gives the 221 bands used below.
constexpr COLORREF kYellow = 0x2DD4FE;
constexpr COLORREF kDark = 0x242221;

// The loading window's bar: 408 wide here, 10 high.
struct Bar {
  explicit Bar(int width = 408, int height = 10) {
    bar.MoveWindow({0, 0, width, height});
    bar.m_startColor = kYellow;
    bar.m_endColor = kDark;
    bar.m_backColor = kDark;
    surface.CreateBitmap(width, height);
    dc.FillSolidRect({0, 0, width, height}, 0x00FF00);  // anything the bar fails to cover shows
  }
  // Writes the field directly, so SetPos plays no part, and keeps the default range; the lengths
  // expected below hold for 0 to 100.
  void PaintAt(int position) {
    bar.m_position = position;
    bar.OnPaint(dc);
  }
  // First x at which the background starts (the width when the bar is full).
  int FillEnd() const {
    // Works only while no painted band has the colour kDark. The last band stops just short of it,
    // at 34, 35, 37, so a full bar returns the width.
    for (int x = 0; x < surface.Width(); ++x)
      if (surface.GetPixel(x, 5) == kDark) return x;
    return surface.Width();
  }
  CGradientProgressCtrl bar;
  CBitmap surface;
  // Must stay below surface: members are built in declaration order and dc is bound to the bitmap,
  // whose pixels the constructor body creates afterwards.
  CDC dc{surface};
};

// Accepts near-white so that blended glyph edges count as text. The bar's own colours fail the
// test: yellow has only 45 in blue.
bool IsWhitish(COLORREF c) {
  return platform::RedOf(c) > 220 && platform::GreenOf(c) > 220 && platform::BlueOf(c) > 220;
}

}  // namespace

TEST(GradientBands, LoadingColoursGive221BandsOnWidth408) {
  ASSERT_EQ(CGradientProgressCtrl::BandCount(kYellow, kDark), 221);
  // Bounds are index * 408 / 221 rounded down: band 1 runs from 1.8 to 3.7, hence 1 to 3. Each
  // band ends where the next begins, so no gap opens.
  struct Case {
    int index, a, b;
  } cases[] = {{0, 0, 1}, {1, 1, 3}, {2, 3, 5}, {220, 406, 408}};
  for (const Case& c : cases) {
    int a = -1;
    int b = -1;
    CGradientProgressCtrl::BandBounds(408, 221, c.index, a, b);
    EXPECT_EQ(a, c.a) << "band " << c.index;
    EXPECT_EQ(b, c.b) << "band " << c.index;
  }
}

// The count is the largest channel difference; 5, 100 and 30 give 100. Equal colours have no
// difference and fall back to their largest byte, and black, where that is zero too, to 255.
TEST(GradientBands, BandCountRules) {
  struct Case {
    const char* name;
    COLORREF start, end;
    int count;
  } cases[] = {
      {"largest difference", MakeRgb(10, 20, 30), MakeRgb(15, 120, 0), 100},
      {"equal grey", 0x808080, 0x808080, 0x80},
      {"equal colour uses largest byte", MakeRgb(5, 200, 7), MakeRgb(5, 200, 7), 200},
      {"both black", 0, 0, 255},
      {"default red to blue", 0x0000FF, 0xFF0000, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CGradientProgressCtrl::BandCount(c.start, c.end), c.count) << c.name;
}

TEST(GradientBands, ColourBlendsFromStartTowardsEnd) {
  EXPECT_EQ(CGradientProgressCtrl::BandColor(kYellow, kDark, 0, 221), kYellow);
  // Each channel moves by difference * index / count with the fraction dropped: blue moves 9 * 111
  // / 221 = 4.5, so 45 becomes 41.
  EXPECT_EQ(CGradientProgressCtrl::BandColor(kYellow, kDark, 111, 221), MakeRgb(143, 123, 41));
  EXPECT_EQ(CGradientProgressCtrl::BandColor(kYellow, kDark, 220, 221), MakeRgb(34, 35, 37));
}

TEST(GradientFill, PositionsGiveFilledLengths) {
  struct Case {
    int position, filled;
  } cases[] = {{0, 0}, {10, 40}, {50, 204}, {90, 367}, {100, 408}};
  for (const Case& c : cases)
    EXPECT_EQ(CGradientProgressCtrl::FilledLength(0, 100, c.position, 408), c.filled)
        << "position " << c.position;
  EXPECT_EQ(CGradientProgressCtrl::FilledLength(5, 5, 5, 408), 0) << "empty range";
  // The product does not fit 32 bits; the length must stop at the maximum instead of wrapping to a
  // small or negative one.
  EXPECT_EQ(CGradientProgressCtrl::FilledLength(0, 1, 2000000000, 408), INT32_MAX)
      << "far past the end";
  // Lengths below zero are not clamped, and -40.8 is cut towards zero.
  EXPECT_EQ(CGradientProgressCtrl::FilledLength(0, 100, -10, 408), -40);
}

// A band is painted whole once its start is at or before the filled length. Position 10 fills 40
// pixels and band 22 spans 40 to 42, so the visible fill ends at 42.
TEST(GradientPaint, VisibleFillEndsOnTheBandBoundaryAtOrPastTheFill) {
  struct Case {
    int position, fillEnd;
    COLORREF lastBand;
  } cases[] = {
      {0, 1, kYellow},                   // band 0 is painted even with nothing filled
      {10, 42, MakeRgb(232, 195, 45)},   // band 22
      {50, 206, MakeRgb(143, 123, 41)},  // band 111
      {90, 369, MakeRgb(55, 52, 37)},    // band 199
      {100, 408, MakeRgb(34, 35, 37)},   // every band, no background
  };
  for (const Case& c : cases) {
    Bar b;
    b.PaintAt(c.position);
    EXPECT_EQ(b.FillEnd(), c.fillEnd) << "position " << c.position;
    EXPECT_EQ(b.surface.GetPixel(0, 0), kYellow);
    EXPECT_EQ(b.surface.GetPixel(c.fillEnd - 1, 9), c.lastBand) << "position " << c.position;
    if (c.fillEnd < 408) {
      EXPECT_EQ(b.surface.GetPixel(407, 0), kDark);
      EXPECT_EQ(b.surface.GetPixel(c.fillEnd, 9), kDark);
    }
  }
}

TEST(GradientPaint, EqualColoursAndBlackPaintSolid) {
  Bar grey;
  grey.bar.m_startColor = grey.bar.m_endColor = 0x808080;
  grey.bar.m_backColor = 0x000000;
  grey.PaintAt(50);
  EXPECT_EQ(grey.surface.GetPixel(0, 0), 0x808080u);
  EXPECT_EQ(grey.surface.GetPixel(200, 5), 0x808080u);
  EXPECT_EQ(grey.surface.GetPixel(300, 5), 0x000000u);

  Bar black;
  black.bar.m_startColor = black.bar.m_endColor = 0;
  black.bar.m_backColor = 0xFFFFFF;
  black.PaintAt(25);
  EXPECT_EQ(black.surface.GetPixel(50, 5), 0x000000u);
  EXPECT_EQ(black.surface.GetPixel(300, 5), 0xFFFFFFu);
}

TEST(GradientPaint, VerticalBarFillsFromTheTopDown) {
  Bar b(10, 100);
  b.bar.ModifyStyle(0, PBS_VERTICAL);
  b.bar.m_startColor = 0x0000FF;
  b.bar.m_endColor = 0x00007F;  // 128 bands on 100 pixels: some bands are empty
  b.bar.m_backColor = 0xFFFFFF;
  b.PaintAt(30);
  // Band 0 is empty on 100 pixels (a = b = 0); band 1 starts the bar.
  EXPECT_EQ(b.surface.GetPixel(5, 0), MakeRgb(254, 0, 0));
  // Position 30 fills 30 rows. Band 39 covers just row 30 and is still painted, which makes row 31
  // the first background row.
  EXPECT_NE(b.surface.GetPixel(5, 29), 0xFFFFFFu);
  EXPECT_EQ(b.surface.GetPixel(5, 31), 0xFFFFFFu);
  EXPECT_EQ(b.surface.GetPixel(9, 99), 0xFFFFFFu);
}

TEST(GradientPaint, EmptyRangeShowsOnlyTheBackground) {
  Bar b;
  // Position 0 of a normal range still paints band 0; an empty range must not, so even pixel 0 is
  // background here.
  b.bar.m_lower = b.bar.m_upper = 40;
  b.bar.m_showText = true;
  b.bar.m_textColor = 0xFFFFFF;
  b.PaintAt(40);
  for (int x = 0; x < 408; x += 7) ASSERT_EQ(b.surface.GetPixel(x, 5), kDark) << x;
  EXPECT_EQ(CGradientProgressCtrl::PercentText(40, 40, 40), L"");
}

TEST(GradientText, FormatsLikePrintf) {
  EXPECT_EQ(CGradientProgressCtrl::PercentText(0, 100, 0), L"  0 %");
  EXPECT_EQ(CGradientProgressCtrl::PercentText(0, 100, 50), L" 50 %");
  EXPECT_EQ(CGradientProgressCtrl::PercentText(0, 100, 100), L"100 %");
  EXPECT_EQ(CGradientProgressCtrl::PercentText(0, 3, 1), L" 33 %");
}

TEST(GradientText, DrawnInTextColourOverTheBarOnlyWhenAsked) {
  Bar quiet(200, 40);
  quiet.PaintAt(50);
  Bar shown(200, 40);
  shown.bar.m_showText = true;
  shown.bar.m_textColor = 0xFFFFFF;
  shown.PaintAt(50);
  int white = 0;
  int quietWhite = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      white += IsWhitish(shown.surface.GetPixel(x, y));
      quietWhite += IsWhitish(quiet.surface.GetPixel(x, y));
      if (x < 60 || x > 140) {
        ASSERT_FALSE(IsWhitish(shown.surface.GetPixel(x, y))) << "centred";
      }
    }
  EXPECT_GT(white, 10);
  EXPECT_EQ(quietWhite, 0);
}

TEST(GradientPaint, DrawsOnlyInsideTheOwnersClipAtTheOwnersOrigin) {
  // The window composes the bar at (0, 227) of its 410 x 230 surface.
  CBitmap window;
  window.CreateBitmap(410, 230);
  CDC dc(window);
  dc.FillSolidRect({0, 0, 410, 230}, 0x123456);
  CGradientProgressCtrl bar;
  bar.MoveWindow({0, 227, 410, 237});
  bar.m_startColor = kYellow;
  bar.m_endColor = kDark;
  bar.m_backColor = kDark;
  bar.m_position = 100;
  dc.SetViewportOrg(0, 227);
  // The clip is in surface coordinates, not shifted by the origin. It leaves three of the bar's
  // ten rows visible, 227 to 229.
  dc.SetClipRect({0, 227, 410, 230});
  EXPECT_TRUE(bar.OnEraseBkgnd(&dc));
  EXPECT_EQ(window.GetPixel(0, 228), 0x123456u) << "erase draws nothing";
  bar.OnPaint(dc);
  EXPECT_EQ(window.GetPixel(0, 226), 0x123456u);
  EXPECT_EQ(window.GetPixel(0, 227), kYellow);
  EXPECT_EQ(window.GetPixel(0, 229), kYellow);
  EXPECT_EQ(window.GetPixel(409, 229), MakeRgb(34, 35, 37));
}

TEST(GradientControl, RangeAndPositionAskForARepaint) {
  CGradientProgressCtrl bar;
  int repaints = 0;
  // Counts requests without a window; each of the two calls must make exactly one.
  bar.SetInvalidateHook([&] { ++repaints; });
  bar.SetRange(0, 100);
  bar.SetPos(30);
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(bar.GetPos(), 30);
  EXPECT_EQ(bar.m_backColor, 0xF0F0F0u);
  EXPECT_EQ(bar.m_startColor, 0x0000FFu);
  EXPECT_EQ(bar.m_endColor, 0xFF0000u);
}
