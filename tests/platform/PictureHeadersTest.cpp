// The shared checks of a PNG's or a BMP's headers before a decoder trusts them
// (platform/common/PictureHeaders.h), the same table on every backend: the
// pictures each refuses, and the sound ones near them that it lets through.
#include "platform/common/PictureHeaders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kBudget = std::int64_t{1} << 20;

void PutLe(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBe(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A BMP file with a 40-byte header, `entries` palette entries (of no matter
// which colours), `gap` bytes after them, then `rows` as stored.
struct Bmp {
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bits = 8;
  std::uint32_t used = 0;
  std::uint32_t entries = 256;
  std::uint32_t gap = 0;
  Bytes rows = {0, 0, 0, 0};

  Bytes File() const {
    const std::uint32_t offset = 14 + 40 + 4 * entries + gap;
    Bytes out{'B', 'M'};
    PutLe(out, offset + static_cast<std::uint32_t>(rows.size()), 4);
    PutLe(out, 0, 4);
    PutLe(out, offset, 4);
    PutLe(out, 40, 4);
    PutLe(out, static_cast<std::uint32_t>(width), 4);
    PutLe(out, static_cast<std::uint32_t>(height), 4);
    PutLe(out, 1, 2);
    PutLe(out, bits, 2);
    PutLe(out, 0, 4);  // uncompressed
    PutLe(out, static_cast<std::uint32_t>(rows.size()), 4);
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, used, 4);
    PutLe(out, 0, 4);
    for (std::uint32_t i = 0; i < entries; ++i) PutLe(out, 0x00808080, 4);
    out.insert(out.end(), gap, 0xEE);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
  }
};

Bmp Indexed(std::uint16_t bits, std::int32_t width, std::uint32_t entries, Bytes rows) {
  Bmp b;
  b.bits = bits;
  b.width = width;
  b.entries = entries;
  b.used = entries;
  b.rows = std::move(rows);
  return b;
}

void PutChunk(Bytes& out, const char* type, const Bytes& data, std::uint32_t length) {
  PutBe(out, length);
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe(out, 0);  // check value: not what these checks read
}

// A PNG's signature and image header, then `chunks` as they come.
Bytes Png(std::uint32_t width, std::uint32_t height, const Bytes& chunks) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBe(header, width);
  PutBe(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutChunk(out, "IHDR", header, 13);
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

Bytes Chunk(const char* type, std::size_t dataBytes, std::uint32_t length) {
  Bytes out;
  PutChunk(out, type, Bytes(dataBytes, 0), length);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(PictureHeaders, PngChunksMustLieWithinTheBytes) {
  const Bytes idat = Chunk("IDAT", 10, 10);
  const Bytes iend = Chunk("IEND", 0, 0);
  Bytes headerOf200 = Png(1, 1, Join({idat, iend}));
  headerOf200[11] = 200;  // the low byte of the image header's length
  struct Case {
    const char* name;
    Bytes bytes;
    bool allowed;
  } cases[] = {
      {"chunks up to the end chunk", Png(1, 1, Join({idat, iend})), true},
      {"bytes after the end chunk", Png(1, 1, Join({idat, iend, {1, 2, 3}})), true},
      // No end chunk is damage, for the decoder to judge.
      {"the last chunk ending with the bytes", Png(1, 1, idat), true},
      {"image data claiming one byte more than it holds", Png(1, 1, Chunk("IDAT", 10, 11)), false},
      {"image data claiming 2^31 - 1 bytes", Png(1, 1, Chunk("IDAT", 10, 0x7FFFFFFF)), false},
      {"image data claiming 2^32 - 1 bytes", Png(1, 1, Chunk("IDAT", 10, 0xFFFFFFFF)), false},
      {"an ancillary chunk past the end, then image data",
       Png(1, 1, Join({Chunk("tEXt", 4, 64 << 20), idat, iend})), false},
      {"a chunk's header cut short", Png(1, 1, Join({idat, {0, 0, 0, 0, 'I'}})), false},
      {"the image header claiming 200 bytes", headerOf200, false},
      {"an empty image", Png(0, 1, Join({idat, iend})), false},
      {"2^31 - 1 x 2^31 - 1", Png(0x7FFFFFFF, 0x7FFFFFFF, Join({idat, iend})), false},
      {"the budget's pixels", Png(1024, 1024, Join({idat, iend})), true},
      {"one row past the budget", Png(1024, 1025, Join({idat, iend})), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::StillPictureAllowed(c.bytes.data(), c.bytes.size(), kBudget), c.allowed)
        << c.name;
}

TEST(PictureHeaders, BmpSizesAndIndicesMustBeWhatTheBytesHold) {
  auto sized = [](std::int32_t width, std::int32_t height) {
    Bmp b;
    b.bits = 24;
    b.entries = 0;
    b.width = width;
    b.height = height;
    return b.File();
  };
  auto cut = [](Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  Bmp declaredFour = Indexed(8, 1, 2, {3, 0, 0, 0});
  declaredFour.used = 4;  // only two entries between the headers and the rows
  Bmp gapAfterTwo = Indexed(8, 1, 2, {3, 0, 0, 0});
  gapAfterTwo.gap = 8;  // room for four entries, two declared
  Bmp allColours = Indexed(8, 1, 256, {255, 0, 0, 0});
  allColours.used = 0;  // none declared: all 256
  Bmp intoHeaders = Indexed(8, 1, 0, {0, 0, 0, 0});
  intoHeaders.used = 2;
  Bmp topDown = Indexed(8, 1, 2, {1, 0, 0, 0});
  topDown.height = -1;
  Bmp twoRows = Indexed(8, 4, 2, {0, 1, 1, 0, 1, 1, 0, 0});
  twoRows.height = 2;
  Bmp twoRowsPast = Indexed(8, 4, 2, {0, 1, 9, 0, 1, 1, 0, 0});
  twoRowsPast.height = 2;
  struct Case {
    const char* name;
    Bytes bytes;
    bool allowed;
  } cases[] = {
      {"24-bit 2 x 2", sized(2, 2), true},
      {"top-down 24-bit 2 x 2", sized(2, -2), true},
      {"width -2^31", sized(INT32_MIN, 2), false},
      {"height -2^31", sized(2, INT32_MIN), false},
      {"width -1", sized(-1, 2), false},
      {"width 0", sized(0, 2), false},
      {"height 0", sized(2, 0), false},
      {"the budget's pixels", sized(1024, -1024), true},
      {"one row past the budget", sized(1024, -1025), false},
      {"2^31 - 1 x 2^31 - 1", sized(INT32_MAX, INT32_MAX), false},
      {"its second header cut short", cut(sized(2, 2), 14 + 30), false},
      {"its file header alone", cut(sized(2, 2), 14), false},
      // Row padding is no pixel: width 3 of 8 bits, one byte of padding.
      {"8-bit, indices within, padding past them", Indexed(8, 3, 2, {1, 0, 1, 0xFF}).File(), true},
      {"8-bit, index 2 of two colours", Indexed(8, 3, 2, {1, 2, 0, 0}).File(), false},
      {"8-bit, index 3 past two declared of two held", declaredFour.File(), false},
      {"8-bit, index 3 past two declared of four held", gapAfterTwo.File(), false},
      {"8-bit, index 255 of all 256, none declared", allColours.File(), true},
      {"8-bit, no palette between the headers and the rows", intoHeaders.File(), false},
      {"8-bit top-down", topDown.File(), true},
      // The first pixel is the high four bits; the low four are past width 1.
      {"4-bit, width 1, the low four bits past two colours",
       Indexed(4, 1, 2, {0x1F, 0, 0, 0}).File(), true},
      {"4-bit, width 2, the second pixel past two colours",
       Indexed(4, 2, 2, {0x1F, 0, 0, 0}).File(), false},
      {"1-bit, width 9, the ninth pixel past one colour",
       Indexed(1, 9, 1, {0x00, 0x80, 0, 0}).File(), false},
      {"1-bit, width 9, bits past the ninth", Indexed(1, 9, 1, {0x00, 0x7F, 0xFF, 0xFF}).File(),
       true},
      // Rows the bytes do not hold are the decoder's to judge; those held count.
      {"8-bit, rows cut short", cut(twoRows.File(), 14 + 40 + 8 + 5), true},
      {"8-bit, rows cut short after an index past", cut(twoRowsPast.File(), 14 + 40 + 8 + 3),
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::StillPictureAllowed(c.bytes.data(), c.bytes.size(), kBudget), c.allowed)
        << c.name;
}

TEST(PictureHeaders, OtherBytesAreTheDecodersToJudge) {
  const std::string others[] = {"GIF89a", std::string("\xFF\xD8\xFF", 3), "B", "", "\x89PNG"};
  for (const std::string& s : others) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    EXPECT_TRUE(platform::StillPictureAllowed(data, s.size(), kBudget)) << s;
  }
}
