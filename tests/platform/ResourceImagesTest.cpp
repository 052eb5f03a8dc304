// The shared readers of the resources' bitmap and icon bytes
// (platform/common/ResourceImages.h), the same table on every backend.
#include "platform/common/ResourceImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::BitmapPixels;
using platform::ResourceBytes;
using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A packed DIB: BITMAPINFOHEADER, `table` (RGBQUADs), then `rows` as stored.
struct Dib {
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t used = 0;
  std::uint32_t headerSize = 40;
  Bytes table;
  Bytes rows;

  Bytes Packed() const {
    Bytes out;
    Put32(out, headerSize);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, planes);
    Put16(out, bits);
    Put32(out, compression);
    Put32(out, static_cast<std::uint32_t>(rows.size()));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, used);
    Put32(out, 0);
    // Longer headers are padded, up to a V5 header's 124 bytes.
    out.resize(std::max<std::size_t>(out.size(), std::min<std::uint32_t>(headerSize, 124)), 0);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
  }
  // The same DIB behind a file header whose rows start `gap` bytes later.
  Bytes File(std::uint32_t gap = 0) const {
    const Bytes packed = Packed();
    const std::size_t rowsAt = packed.size() - rows.size();
    Bytes out{'B', 'M'};
    Put32(out, static_cast<std::uint32_t>(14 + packed.size() + gap));
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(14 + rowsAt + gap));
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(rowsAt));
    out.insert(out.end(), gap, 0xEE);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
  }
};

// 2 x 2, 24 bits: rows stored bottom first, each padded to 8 bytes.
Dib TwoByTwo() {
  Dib d;
  d.rows = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0,   // bottom: red, green
            0xFF, 0x00, 0x00, 0x10, 0x20, 0x30, 0, 0};  // top: blue, 0x302010
  return d;
}
const std::vector<std::uint32_t> kTwoByTwo = {0x0000FF, 0x302010, 0xFF0000, 0x00FF00};

struct DibCase {
  const char* name;
  Dib dib;
  std::vector<std::uint32_t> expected;  // rows top first; empty: refused
};

std::vector<DibCase> DibCases() {
  std::vector<DibCase> cases;
  cases.push_back({"TwentyFourBitsBottomUp", TwoByTwo(), kTwoByTwo});
  {
    Dib d = TwoByTwo();
    d.height = -2;  // the same rows read top first
    cases.push_back({"TopDown", d, {0xFF0000, 0x00FF00, 0x0000FF, 0x302010}});
  }
  {
    Dib d;
    d.bits = 32;  // the fourth byte is not alpha in an uncompressed DIB
    d.rows = {1, 2, 3, 0xFF, 4, 5, 6, 0x00, 7, 8, 9, 0x80, 10, 11, 12, 0x7F};
    cases.push_back({"ThirtyTwoBitsIgnoreTheTopByte", d, {0x090807, 0x0C0B0A, 0x030201, 0x060504}});
  }
  {
    Dib d;
    d.bits = 8;
    d.used = 2;
    d.table = {0x11, 0x22, 0x33, 0, 0xAA, 0xBB, 0xCC, 0};
    d.rows = {1, 0, 0, 0, 0, 5, 0, 0};  // index 5 is past the table: black
    cases.push_back({"EightBitsThroughTheTable", d, {0x332211, 0, 0xCCBBAA, 0x332211}});
  }
  {
    Dib d;
    d.width = 3;
    d.height = 1;
    d.bits = 4;
    d.used = 3;
    d.table = {0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0};
    d.rows = {0x21, 0x10, 0, 0};  // high nibble first
    cases.push_back({"FourBitsHighNibbleFirst", d, {0xFF0000, 0x0000FF, 0x0000FF}});
  }
  {
    Dib d;
    d.width = 9;
    d.height = 1;
    d.bits = 1;  // no biClrUsed: both colours
    d.table = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    d.rows = {0xA0, 0x80, 0, 0};
    cases.push_back(
        {"OneBitLeftmostInTheHighBit", d, {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0, 0, 0, 0xFFFFFF}});
  }
  {
    Dib d = TwoByTwo();
    d.used = 1;  // a 24-bit DIB may carry a table too; the rows follow it
    d.table = {9, 9, 9, 0};
    cases.push_back({"TwentyFourBitsAfterAnOptionalTable", d, kTwoByTwo});
  }
  {
    Dib d = TwoByTwo();
    d.headerSize = 124;  // BITMAPV5HEADER
    cases.push_back({"LongerHeader", d, kTwoByTwo});
  }
  auto refused = [&](const char* name, auto change) {
    Dib d = TwoByTwo();
    change(d);
    cases.push_back({name, d, {}});
  };
  refused("CoreHeader", [](Dib& d) { d.headerSize = 12; });
  refused("HeaderLongerThanTheBytes", [](Dib& d) { d.headerSize = 4096; });
  refused("ZeroWidth", [](Dib& d) { d.width = 0; });
  refused("NegativeWidth", [](Dib& d) { d.width = -2; });
  refused("ZeroHeight", [](Dib& d) { d.height = 0; });
  refused("SmallestHeight", [](Dib& d) { d.height = INT32_MIN; });
  refused("TwoPlanes", [](Dib& d) { d.planes = 2; });
  refused("SixteenBits", [](Dib& d) { d.bits = 16; });
  refused("RunLengthCompressed", [](Dib& d) { d.compression = 1; });
  refused("BitFields", [](Dib& d) { d.compression = 3; });
  refused("RowsCutShortByAByte", [](Dib& d) { d.rows.pop_back(); });
  refused("NoRows", [](Dib& d) { d.rows.clear(); });
  refused("MorePixelsThanABitmapMayHold", [](Dib& d) {
    d.width = 8193;
    d.height = 8193;
  });
  refused("TableLargerThanTheIndicesName", [](Dib& d) {
    d.bits = 1;
    d.used = 3;
  });
  refused("TableLargerThanTheBytes", [](Dib& d) { d.used = 0x40000000; });
  return cases;
}

TEST(ResourceImages, PackedDibsAndBmpFilesGiveTheSamePixels) {
  for (const DibCase& c : DibCases()) {
    SCOPED_TRACE(c.name);
    const Bytes packed = c.dib.Packed();
    BitmapPixels pixels;
    pixels.width = 99;
    EXPECT_EQ(platform::DecodeDib(packed.data(), packed.size(), pixels), !c.expected.empty());
    EXPECT_EQ(pixels.rgb, c.expected);
    if (c.expected.empty()) {
      EXPECT_EQ(pixels.width, 0) << "a refused DIB leaves nothing behind";
    } else {
      EXPECT_EQ(static_cast<std::size_t>(pixels.width) * pixels.height, c.expected.size());
    }
    for (std::uint32_t gap : {0u, 6u}) {
      const Bytes file = c.dib.File(gap);
      BitmapPixels fromFile;
      EXPECT_EQ(platform::DecodeBmpFile(file.data(), file.size(), fromFile), !c.expected.empty())
          << "gap " << gap;
      EXPECT_EQ(fromFile.rgb, c.expected) << "gap " << gap;
    }
  }
}

TEST(ResourceImages, BmpFileHeaderIsChecked) {
  const Bytes good = TwoByTwo().File();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b.at(at) = value;
    cases.push_back({name, b});
  };
  with("NotBm", 0, 'X');
  with("RowsInsideTheHeaders", 10, 20);
  with("RowsPastTheEnd", 10, 0xFF);
  cases.push_back({"OnlyTheFileHeader", Bytes(good.begin(), good.begin() + 14)});
  cases.push_back({"Empty", {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapPixels pixels;
    EXPECT_FALSE(platform::DecodeBmpFile(c.bytes.data(), c.bytes.size(), pixels));
    EXPECT_TRUE(pixels.rgb.empty());
  }
  BitmapPixels none;
  EXPECT_FALSE(platform::DecodeDib(nullptr, 0, none));
  EXPECT_FALSE(platform::DecodeBmpFile(nullptr, 0, none));
}

// An ICO file with one entry per image, each image's bytes as given.
Bytes IcoFile(const std::vector<Bytes>& images, std::uint16_t type = 1) {
  Bytes out;
  Put16(out, 0);
  Put16(out, type);
  Put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Bytes& image : images) {
    out.insert(out.end(), {0, 0, 0, 0});
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, static_cast<std::uint32_t>(image.size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(image.size());
  }
  for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

std::string Text(const ResourceBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data), bytes.size};
}

std::vector<std::string> Texts(const std::vector<ResourceBytes>& images) {
  std::vector<std::string> out;
  for (const ResourceBytes& image : images) out.push_back(Text(image));
  return out;
}

TEST(ResourceImages, IconFileListsItsImagesInItsOrder) {
  const Bytes a{'a', 'a'};
  const Bytes b{'b', 'b', 'b'};
  const Bytes good = IcoFile({a, b});
  EXPECT_EQ(Texts(platform::IconFileImages(good.data(), good.size())),
            (std::vector<std::string>{"aa", "bbb"}));

  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases;
  auto with32 = [&](const char* name, std::size_t at, std::uint32_t value,
                    std::vector<std::string> expected) {
    Bytes bytes = good;
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    cases.push_back({name, bytes, std::move(expected)});
  };
  with32("FirstImagePastTheEnd", 6 + 12, 0xFFFFFFF0u, {"bbb"});
  with32("FirstImageLongerThanTheFile", 6 + 8, 0x7FFFFFFFu, {"bbb"});
  with32("FirstImageEmpty", 6 + 8, 0, {"bbb"});
  {
    Bytes bytes = good;
    bytes[4] = 9;  // more entries than the directory holds
    cases.push_back({"CountPastTheDirectory", bytes, {"aa", "bbb"}});
  }
  cases.push_back({"CursorFile", IcoFile({a}, 2), {}});
  cases.push_back({"HeaderCutShort", Bytes(good.begin(), good.begin() + 5), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Texts(platform::IconFileImages(c.bytes.data(), c.bytes.size())), c.expected);
  }
  EXPECT_TRUE(platform::IconFileImages(nullptr, 0).empty());
}

TEST(ResourceImages, IconGroupFindsEachImageByItsNumber) {
  // GRPICONDIR: header, then 14-byte entries ending in the image's number.
  Bytes group;
  Put16(group, 0);
  Put16(group, 1);
  Put16(group, 3);
  for (std::uint32_t number : {7u, 8u, 0xFFFFu}) {
    group.insert(group.end(), {32, 32, 0, 0});
    Put16(group, 1);
    Put16(group, 32);
    Put32(group, 4);
    Put16(group, number);
  }
  const std::string seven = "seven";
  const std::string max = "max";
  auto find = [&](int number) -> ResourceBytes {
    const std::string* text = number == 7 ? &seven : number == 0xFFFF ? &max : nullptr;
    if (text == nullptr) return {};
    return {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
  };
  EXPECT_EQ(Texts(platform::IconGroupImages(group.data(), group.size(), find)),
            (std::vector<std::string>{"seven", "max"}))
      << "number 8 is missing and left out";
  EXPECT_EQ(Texts(platform::IconGroupImages(group.data(), group.size() - 1, find)),
            (std::vector<std::string>{"seven"}))
      << "the last entry cut short";
  Bytes cursor = group;
  cursor[2] = 2;
  EXPECT_TRUE(platform::IconGroupImages(cursor.data(), cursor.size(), find).empty());
  EXPECT_TRUE(platform::IconGroupImages(nullptr, 0, find).empty());
}

TEST(ResourceImages, IconImagesComeLargestFirstAndUndecodableOnesAreLeftOut) {
  // Each image's bytes are "<side><tag>": a square of that side, or, with
  // side 0, bytes the decoder refuses.
  const std::vector<std::string> bytes = {"1a", "3a", "0x", "2a", "3b", "1b"};
  std::vector<ResourceBytes> images;
  for (const std::string& b : bytes)
    images.push_back({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
  std::vector<std::string> tags;
  const auto decoded =
      platform::DecodeIconImages(images, [&](const ResourceBytes& b, platform::IconImage& image) {
        const int side = b.data[0] - '0';
        if (side == 0) return false;
        image.width = image.height = side;
        image.argb.assign(static_cast<std::size_t>(side * side), b.data[1]);
        return true;
      });
  for (const auto& image : decoded)
    tags.push_back(std::to_string(image.width) + static_cast<char>(image.argb[0]));
  EXPECT_EQ(tags, (std::vector<std::string>{"3a", "3b", "2a", "1a", "1b"}));
}

TEST(ResourceImages, StraightAlphaUndoesPremultiplication) {
  struct Case {
    std::uint32_t premultiplied;
    std::uint32_t straight;
  };
  const Case cases[] = {
      {0x00000000u, 0x00000000u}, {0x00FFFFFFu, 0x00000000u},  // transparent: no colour
      {0xFF123456u, 0xFF123456u},                              // opaque: as it is
      {0x80402010u, 0x80804020u},                              // half: doubled, rounded
      {0x10FF0000u, 0x10FF0000u},                              // over the alpha: at most 255
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::StraightAlpha(c.premultiplied), c.straight) << std::hex << c.premultiplied;
}

}  // namespace
