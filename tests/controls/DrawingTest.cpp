#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include "platform/Drawing.h"
#include "platform/Picture.h"
#include "platform/Resources.h"
#include "tests/controls/GifBuilder.h"

using platform::CBitmap;
using platform::CDC;
using platform::CPicture;
using platform::CRect;

namespace {

// A bottom-up 24-bit BMP of one colour.
std::vector<std::uint8_t> SolidBmp(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // BMP rows are padded to a multiple of four bytes: a width of 1 gives (3 + 3) & ~3 = 4, a width
  // of 2 gives 9 & ~3 = 8.
  const int row = (w * 3 + 3) & ~3;
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels start right behind
  // them.
  const int size = 54 + row * h;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0);
  // BMP numbers are stored with the low byte first.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  // One plane, then 24 bits per pixel. The compression field keeps its 0, which means
  // uncompressed.
  out[26] = 1;
  out[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each pixel is stored as blue, green, red.
      const std::size_t at = 54 + static_cast<std::size_t>(y * row + x * 3);
      out[at] = b;
      out[at + 1] = g;
      out[at + 2] = r;
    }
  return out;
}

}  // namespace

// The rectangle is left, top, right, bottom, so {2, 3, 5, 7} covers columns 2 to 4 and rows 3 to
// 6. With left equal to right nothing is painted.
TEST(Drawing, FillExcludesRightAndBottomEdges) {
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateBitmap(10, 10));
  CDC dc(bitmap);
  dc.FillSolidRect({2, 3, 5, 7}, 0x0000FF);
  EXPECT_EQ(bitmap.GetPixel(2, 3), 0x0000FFu);
  EXPECT_EQ(bitmap.GetPixel(4, 6), 0x0000FFu);
  EXPECT_EQ(bitmap.GetPixel(5, 6), 0u);
  EXPECT_EQ(bitmap.GetPixel(4, 7), 0u);
  dc.FillSolidRect({5, 5, 5, 9}, 0xFFFFFF);  // empty
  EXPECT_EQ(bitmap.GetPixel(5, 5), 0u);
}

// A device position is the logical one minus the window origin plus the viewport origin. The clip
// is set in device units but GetClipBox answers in logical ones: device 10 to 15 reads as 0 to 5,
// and as 2 to 7 once the window origin is (2, 2).
TEST(Drawing, OriginsAndClipMapLogicalToDevice) {
  CBitmap bitmap;
  bitmap.CreateBitmap(20, 20);
  CDC dc(bitmap);
  dc.SetViewportOrg(10, 10);
  dc.SetClipRect({10, 10, 15, 15});
  CRect clip;
  ASSERT_TRUE(dc.GetClipBox(&clip));
  EXPECT_EQ(clip, (CRect{0, 0, 5, 5}));
  dc.SetWindowOrg(2, 2);
  ASSERT_TRUE(dc.GetClipBox(&clip));
  EXPECT_EQ(clip, (CRect{2, 2, 7, 7}));
  // Maps to device 8 to 108, of which the clip leaves 10 to 14.
  dc.FillSolidRect({0, 0, 100, 100}, 0x00FF00);
  EXPECT_EQ(bitmap.GetPixel(9, 9), 0u);
  EXPECT_EQ(bitmap.GetPixel(10, 10), 0x00FF00u);
  EXPECT_EQ(bitmap.GetPixel(14, 14), 0x00FF00u);
  EXPECT_EQ(bitmap.GetPixel(15, 15), 0u);
  // The context reads by logical position, so (2, 2) is the bitmap's (10, 10).
  EXPECT_EQ(dc.GetPixel(2, 2), 0x00FF00u);

  // A context without a bitmap has no clip box to report.
  CDC empty;
  EXPECT_FALSE(empty.GetClipBox(&clip));
}

// The source is red in its upper left quarter and blue in its lower right one. Copied to (4, 4),
// its corner (3, 3) lands at (7, 7); stretched from 4 to 8 pixels, each source pixel covers two by
// two.
TEST(Drawing, BitBltCopiesPixelsAndStretchBltScales) {
  CBitmap a;
  a.CreateBitmap(4, 4);
  CDC src(a);
  src.FillSolidRect({0, 0, 2, 2}, 0x0000FF);
  src.FillSolidRect({2, 2, 4, 4}, 0xFF0000);
  CBitmap b;
  b.CreateBitmap(8, 8);
  CDC dst(b);
  ASSERT_TRUE(dst.BitBlt(4, 4, 4, 4, src, 0, 0));
  EXPECT_EQ(b.GetPixel(4, 4), 0x0000FFu);
  EXPECT_EQ(b.GetPixel(7, 7), 0xFF0000u);
  EXPECT_EQ(b.GetPixel(3, 3), 0u);
  ASSERT_TRUE(dst.StretchBlt(0, 0, 8, 8, src, 0, 0, 4, 4));
  EXPECT_EQ(b.GetPixel(0, 0), 0x0000FFu);
  EXPECT_EQ(b.GetPixel(7, 7), 0xFF0000u);
  // A copy within one surface, overlapping.
  ASSERT_TRUE(dst.BitBlt(1, 1, 4, 4, dst, 0, 0));
  EXPECT_EQ(b.GetPixel(1, 1), 0x0000FFu);
}

// The face does not exist, so the text must still appear through some other font.
TEST(Drawing, KoreanTextIsDrawnInTheTextColourWithATransparentBackground) {
  CBitmap bitmap;
  bitmap.CreateBitmap(300, 30);
  CDC dc(bitmap);
  dc.FillSolidRect({0, 0, 300, 30}, 0x242221);
  dc.SelectFont({L"Nonexistent Face", -13, false, "ko"});  // an em of 13 pixels
  dc.SetTextColor(0xC0C0C0);
  dc.SetBkMode(platform::kBkTransparent);
  EXPECT_GT(dc.DrawTextLine(L"설치 준비 중입니다. 잠시만 기다려주세요.", {0, 0, 300, 30},
                            platform::kDtLeft | platform::kDtVCenter | platform::kDtSingleLine),
            0);
  // The green part is 0x22 in the background and 0xC0 in the text, so 0x80 counts solid glyph
  // pixels and leaves out the background and faint edges.
  int ink = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 300; ++x) ink += platform::GreenOf(bitmap.GetPixel(x, y)) > 0x80;
  EXPECT_GT(ink, 300) << "glyphs drawn";
  // A corner away from the glyphs keeps the fill colour.
  EXPECT_EQ(bitmap.GetPixel(299, 0), 0x242221u);
}

TEST(Drawing, TextLineResultIsTheHeightOrTheDistanceToTheTextsBottomAsDrawTextGivesIt) {
  CBitmap bitmap;
  bitmap.CreateBitmap(300, 60);
  CDC dc(bitmap);
  dc.SelectFont({L"Nonexistent Face", -13, false, "ko"});
  dc.SetBkMode(platform::kBkTransparent);
  const CRect rect{0, 10, 300, 50};
  const auto draw = [&](unsigned vertical) {
    return dc.DrawTextLine(L"설치 준비 중입니다.", rect, vertical | platform::kDtSingleLine);
  };
  const int height = draw(platform::kDtTop);
  ASSERT_GT(height, 0);
  ASSERT_LT(height, rect.Height());
  EXPECT_EQ(draw(platform::kDtBottom), rect.Height());
  EXPECT_NEAR(draw(platform::kDtVCenter), (rect.Height() - height) / 2 + height, 1);
}

// 3 / 2 = 1.5 becomes 2 and -1.5 becomes -2; a zero divisor gives -1 instead of a division.
TEST(Drawing, MulDivRoundsHalvesAwayFromZero) {
  EXPECT_EQ(platform::MulDiv(1270, 96, 2540), 48);
  EXPECT_EQ(platform::MulDiv(3, 1, 2), 2);
  EXPECT_EQ(platform::MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(platform::MulDiv(5, 5, 0), -1);
}

TEST(Picture, TransparentGifPixelsLeaveWhatIsUnderneath) {
  // 4 x 2 image at (2, 1) inside a 8 x 8 screen; index 3 is transparent.
  const auto gif = giftest::GifBuilder(8, 8, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF})
                       .GraphicControl(0, 0, 3)
                       .Image(2, 1, 4, 2, {0, 1, 2, 3, 3, 3, 0, 0})
                       .Trailer()
                       .Bytes();
  auto picture = CPicture::Load(gif.data(), gif.size());
  ASSERT_TRUE(picture);
  // The picture has the size of the image, not of the screen. Its place on the screen is reported
  // separately, and GetArgb counts from the image's own corner.
  EXPECT_EQ(picture->PixelWidth(), 4);
  EXPECT_EQ(picture->PixelHeight(), 2);
  EXPECT_EQ(picture->ImageLeft(), 2);
  EXPECT_EQ(picture->ImageTop(), 1);
  EXPECT_EQ(picture->GetArgb(0, 0), 0xFFFF0000u);
  EXPECT_EQ(picture->GetArgb(3, 0), 0u);

  CBitmap bitmap;
  bitmap.CreateBitmap(4, 2);
  CDC dc(bitmap);
  dc.FillSolidRect({0, 0, 4, 2}, 0x808080);
  ASSERT_TRUE(picture->Render(dc, 0, 0, 4, 2));
  EXPECT_EQ(bitmap.GetPixel(0, 0), 0x0000FFu);  // red as COLORREF
  EXPECT_EQ(bitmap.GetPixel(1, 0), 0x00FF00u);
  EXPECT_EQ(bitmap.GetPixel(2, 0), 0xFF0000u);  // blue
  EXPECT_EQ(bitmap.GetPixel(3, 0), 0x808080u);  // transparent
  EXPECT_EQ(bitmap.GetPixel(1, 1), 0x808080u);
  EXPECT_EQ(bitmap.GetPixel(2, 1), 0x0000FFu);
}

TEST(Picture, InterlacedGifRowsLandInTheirPlaces) {
  // Rows travel in the order 0, 2, 1, 3; colour index = row.
  auto gif = giftest::GifBuilder(1, 4, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF})
                 .Image(0, 0, 1, 4, {0, 2, 1, 3})
                 .Trailer()
                 .Bytes();
  // 13 bytes of header and screen descriptor, 12 of palette (four colours of three bytes), then
  // byte 9 of the image descriptor, its flags. The sum holds only while no other block precedes
  // the image.
  gif[13 + 12 + 9] |= 0x40;  // interlace flag of the image descriptor
  auto picture = CPicture::Load(gif.data(), gif.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->GetArgb(0, 0), 0xFFFF0000u);
  EXPECT_EQ(picture->GetArgb(0, 1), 0xFF00FF00u);
  EXPECT_EQ(picture->GetArgb(0, 2), 0xFF0000FFu);
  EXPECT_EQ(picture->GetArgb(0, 3), 0xFFFFFFFFu);
}

// Only what the logical screen shows is kept, interlaced or not.
TEST(Picture, GifImagesAreClippedToTheLogicalScreen) {
  const giftest::Palette four = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  // At (5, 6) on an 8 x 8 screen, only columns 5 to 7 and rows 6 to 7 of the 4 x 3 image are
  // visible, hence 3 x 2.
  const auto cornered = giftest::GifBuilder(8, 8, four)
                            .Image(5, 6, 4, 3, {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1})
                            .Trailer()
                            .Bytes();
  auto picture = CPicture::Load(cornered.data(), cornered.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->PixelWidth(), 3);
  EXPECT_EQ(picture->PixelHeight(), 2);
  EXPECT_EQ(picture->ImageLeft(), 5);
  EXPECT_EQ(picture->GetArgb(2, 1), 0xFFFFFFFFu) << "row 1, column 2: index 3";

  // Rows travel in the order 0, 2, 1, 3; the screen shows rows 0 and 1.
  auto interlaced =
      giftest::GifBuilder(1, 2, four).Image(0, 0, 1, 4, {0, 2, 1, 3}).Trailer().Bytes();
  // The second row sent belongs to row 2, off the screen. It has to be read and dropped so that
  // the third one sent lands in row 1.
  interlaced[13 + 12 + 9] |= 0x40;
  picture = CPicture::Load(interlaced.data(), interlaced.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->PixelHeight(), 2);
  EXPECT_EQ(picture->GetArgb(0, 0), 0xFFFF0000u);
  EXPECT_EQ(picture->GetArgb(0, 1), 0xFF00FF00u);

  const auto outside = giftest::GifBuilder(8, 8, four).SolidImage(8, 0, 2, 2, 1).Trailer().Bytes();
  picture = CPicture::Load(outside.data(), outside.size());
  ASSERT_TRUE(picture) << "wholly outside: an empty picture";
  EXPECT_EQ(picture->PixelWidth() * picture->PixelHeight(), 0);

  // The limit is compared with the 3 x 2 visible pixels.
  EXPECT_FALSE(CPicture::Load(cornered.data(), cornered.size(), 5))
      << "6 visible pixels, 5 allowed";
}

// A BMP whose height is negative stores its rows top first.
TEST(Picture, TopDownBitmapLoadsTheRightWayUp) {
  std::vector<std::uint8_t> bmp = SolidBmp(1, 2, 0, 0, 0);
  // -2 is FE FF FF FF with the low byte first. Each one-pixel row takes four bytes, so the second
  // starts at 58.
  bmp[22] = bmp[23] = bmp[24] = bmp[25] = 0xFF;
  bmp[22] = 0xFE;      // height -2
  bmp[54 + 2] = 0xFF;  // first row stored: red
  bmp[58 + 0] = 0xFF;  // second: blue
  auto picture = CPicture::Load(bmp.data(), bmp.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->PixelWidth(), 1);
  EXPECT_EQ(picture->PixelHeight(), 2);
  EXPECT_EQ(picture->GetArgb(0, 0), 0xFFFF0000u);
  EXPECT_EQ(picture->GetArgb(0, 1), 0xFF0000FFu);
}

TEST(Picture, HugeClaimedSizesAreRefusedBeforeAllocating) {
  auto gif = giftest::GifBuilder(8, 8, {0, 0xFFFFFF}).SolidImage(0, 0, 8, 8, 1).Trailer().Bytes();
  // The palette has two colours, so 6 bytes; bytes 5 to 8 of the image descriptor are its width
  // and height.
  gif[13 + 6 + 5] = gif[13 + 6 + 6] = gif[13 + 6 + 7] = gif[13 + 6 + 8] = 0xFF;  // 65535 x 65535
  EXPECT_FALSE(CPicture::Load(gif.data(), gif.size()));
  std::vector<std::uint8_t> bmp = SolidBmp(2, 2, 1, 2, 3);
  bmp[18] = bmp[19] = bmp[20] = 0xFF;  // width 16M
  bmp[21] = 0;
  EXPECT_FALSE(CPicture::Load(bmp.data(), bmp.size()));
}

// Loading a valid BMP in between shows that the TGA is refused for its format.
TEST(Picture, OnlyBmpPngAndJpegBesidesGif) {
  // An uncompressed TGA header (a format without a signature) claiming
  // 1025 x 31000 pixels, followed by a few bytes: refused without decoding.
  std::vector<std::uint8_t> tga = {0, 0, 2, 0,    0,    0,    0,    0, 0,
                                   0, 0, 0, 0x01, 0x04, 0x18, 0x79, 8, 0};
  tga.resize(93, 0xFF);
  EXPECT_FALSE(CPicture::Load(tga.data(), tga.size()));
  const auto bmp = SolidBmp(2, 2, 1, 2, 3);
  EXPECT_TRUE(CPicture::Load(bmp.data(), bmp.size()));
  // A PNG signature on bytes that are no PNG is no picture either.
  const std::vector<std::uint8_t> notPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
  EXPECT_FALSE(CPicture::Load(notPng.data(), notPng.size()));
}

// 48 pixels at 96 per inch are half an inch, and an inch is 2540 HIMETRIC units, so 1270; 24
// pixels give 635.
TEST(Picture, BitmapReportsHimetricAtTheScreensPixelsPerInch) {
  const auto bmp = SolidBmp(48, 24, 10, 20, 30);
  platform::SetScreenPixelsPerInch(96);
  auto picture = CPicture::Load(bmp.data(), bmp.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->HimetricWidth(), 1270);
  EXPECT_EQ(picture->HimetricHeight(), 635);
  EXPECT_FALSE(CPicture::Load(bmp.data(), 20)) << "cut short";
}

TEST(Resources, CarriesTheWindowsPicturesAndIcon) {
  CBitmap background;
  ASSERT_TRUE(platform::LoadBitmapResource(platform::IDB_BACKGROUND, background));
  EXPECT_EQ(background.Width(), 410);
  EXPECT_EQ(background.Height(), 230);
  // The status line's area stays plain enough for light grey text.
  for (int y = 140; y < 170; ++y)
    for (int x = 80; x < 380; ++x) {
      const auto c = background.GetPixel(x, y);
      // The three channels together must stay below 180, an average of 60 each.
      ASSERT_LT(platform::RedOf(c) + platform::GreenOf(c) + platform::BlueOf(c), 3 * 60)
          << x << "," << y;
    }

  const auto gif = platform::FindResourceBytes(platform::kResourceGif, platform::IDR_LOADING_GIF);
  ASSERT_FALSE(gif.empty());
  // The resource is not a terminated string, so the length is given.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gif.data), 6), "GIF89a");
  EXPECT_EQ(gif.data[gif.size - 65], 0x3B) << "trailer, then 64 further bytes";

  const auto icons = platform::LoadIconImages(platform::IDI_MAINFRAME);
  // Must stop the test on failure, as both entries are indexed below.
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].width, 32);
  EXPECT_EQ(icons[1].width, 16);
  ASSERT_EQ(icons[0].argb.size(), 32u * 32u);
  EXPECT_EQ(icons[0].argb[0] >> 24, 0u) << "rounded corner is transparent";
  // Pixels are stored row by row, so this is column 16 of row 16.
  EXPECT_EQ(icons[0].argb[16 * 32 + 16], 0xFF212224u) << "dark centre, opaque";

  // An unknown id gives empty bytes or false.
  EXPECT_TRUE(platform::FindResourceBytes(platform::kResourceGif, 999).empty());
  CBitmap none;
  EXPECT_FALSE(platform::LoadBitmapResource(999, none));
}

// The background read from the resources' DIB has the pixels the system's
// picture decoder gives its file, and the icon's images are those of the ICO
// file in resources/: the shared readers change no pixel on any backend.
TEST(Resources, PicturesAreTheResourceFilesPixels) {
  auto read = [](const char* name) {
    std::ifstream in(std::string(GFX_SOURCE_DIR) + "/resources/" + name, std::ios::binary);
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
  };
  const auto bmp = read("background.bmp");
  const auto picture = CPicture::Load(bmp.data(), bmp.size());
  ASSERT_TRUE(picture);
  CBitmap background;
  ASSERT_TRUE(platform::LoadBitmapResource(platform::IDB_BACKGROUND, background));
  ASSERT_EQ(background.Width(), picture->PixelWidth());
  ASSERT_EQ(background.Height(), picture->PixelHeight());
  for (int y = 0; y < background.Height(); ++y)
    for (int x = 0; x < background.Width(); ++x) {
      const std::uint32_t argb = picture->GetArgb(x, y);
      ASSERT_EQ(background.GetPixel(x, y), platform::MakeRgb(static_cast<std::uint8_t>(argb >> 16),
                                                             static_cast<std::uint8_t>(argb >> 8),
                                                             static_cast<std::uint8_t>(argb)))
          << x << "," << y;
    }

  // Where an icon image is opaque its colour is the file's, whatever the
  // decoder did with the partly transparent ones.
  const auto ico = read("icon.ico");
  const auto icons = platform::LoadIconImages(platform::IDI_MAINFRAME);
  ASSERT_EQ(icons.size(), 2u);
  for (std::size_t entry = 0; entry < 2; ++entry) {
    const std::uint8_t* e = ico.data() + 6 + 16 * entry;
    const std::uint32_t length =
        e[8] | e[9] << 8 | e[10] << 16 | static_cast<std::uint32_t>(e[11]) << 24;
    const std::uint32_t offset =
        e[12] | e[13] << 8 | e[14] << 16 | static_cast<std::uint32_t>(e[15]) << 24;
    const auto image = CPicture::Load(ico.data() + offset, length);
    ASSERT_TRUE(image);
    const auto& loaded = icons[0].width == image->PixelWidth() ? icons[0] : icons[1];
    ASSERT_EQ(loaded.width, image->PixelWidth());
    ASSERT_EQ(loaded.height, image->PixelHeight());
    int opaque = 0;
    for (int y = 0; y < loaded.height; ++y)
      for (int x = 0; x < loaded.width; ++x) {
        const std::uint32_t file = image->GetArgb(x, y);
        if (file >> 24 != 0xFF) continue;
        ++opaque;
        ASSERT_EQ(loaded.argb[static_cast<std::size_t>(y * loaded.width + x)], file)
            << loaded.width << ": " << x << "," << y;
      }
    EXPECT_GT(opaque, loaded.width * loaded.height / 2);
  }
}
