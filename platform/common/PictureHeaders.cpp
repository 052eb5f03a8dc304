/*
 * Decides from raw bytes whether a PNG or BMP may go on to a decoder, without decoding or
 * allocating anything. StillPictureAllowed picks the path by signature: a PNG has its chunk
 * lengths walked, while a BMP goes through ReadBmpHeader, then the pixel limit, then, where its
 * palette is short, a scan of its indices. Nothing is kept between calls.
 */
#include "platform/common/PictureHeaders.h"

#include <algorithm>
#include <cstring>

#include "platform/common/LittleEndian.h"

namespace platform {

namespace {

constexpr std::size_t kBmpFileHeader = 14;

std::uint32_t Be32(const std::uint8_t* at) {
  return (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
         (static_cast<std::uint32_t>(at[2]) << 8) | static_cast<std::uint32_t>(at[3]);
}

// Chunk after chunk (length, type, data, check value) up to the end chunk:
// each must lie within the bytes, as a decoder takes memory for a chunk's
// data by its length before reading it. The image header's size is the
// picture's.
bool PngAllowed(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  bool sized = false;
  for (std::size_t at = 8; at < size;) {
    // Four bytes each for length, type and check value. Testing this first keeps the subtraction
    // of 12 below from wrapping.
    if (size - at < 12) return false;
    const std::uint32_t length = Be32(data + at);
    if (length > size - at - 12) return false;
    const std::uint8_t* type = data + at + 4;
    if (!sized && std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
      const std::int64_t width = Be32(type + 4);
      const std::int64_t height = Be32(type + 8);
      // Dividing avoids a product that could overflow 64 signed bits. With maxPixels 100 and
      // height 30 the quotient is 3, so width 3 passes (90 pixels) and 4 is refused (120).
      if (width == 0 || height == 0 || width > maxPixels / height) return false;
      sized = true;
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += std::size_t{12} + length;
  }
  return true;
}

// Every index in the rows the bytes hold is below `entries`: a row's indices
// from its first byte's most significant bits, rows padded to four bytes.
bool IndicesWithin(const std::uint8_t* data, std::size_t size, const BmpHeader& bmp,
                   std::uint64_t entries) {
  const std::uint64_t width = static_cast<std::uint64_t>(bmp.width);
  const std::uint64_t rows = static_cast<std::uint64_t>(bmp.height < 0 ? -bmp.height : bmp.height);
  const std::uint64_t bits = bmp.bitsPerPixel;
  // Width 10 at 4 bits is 40 bits: (40 + 31) / 32 * 4 gives 8 bytes.
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  const unsigned mask = (1u << bits) - 1;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::uint64_t start = bmp.pixelOffset + row * stride;
    // Rows past the end hold no indices to judge. Stopping here also bounds the loop by the bytes
    // present, not by the claimed height.
    if (start >= size) break;
    const std::uint8_t* line = data + start;
    const std::uint64_t held = std::min<std::uint64_t>(stride, size - start);
    for (std::uint64_t x = 0; x < width && x * bits / 8 < held; ++x) {
      const std::uint64_t bit = x * bits;
      // The depth divides 8, so an index never straddles two bytes. At 4 bits, x = 1 has bit 4 and
      // shift 0: the low half of the byte.
      const unsigned index = (line[bit / 8] >> (8 - bits - bit % 8)) & mask;
      if (index >= entries) return false;
    }
  }
  return true;
}

bool BmpAllowed(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  BmpHeader bmp;
  if (!ReadBmpHeader(data, size, bmp)) return false;
  if (bmp.width <= 0 || bmp.height == 0) return false;
  const std::int64_t rows = bmp.height < 0 ? -bmp.height : bmp.height;
  if (bmp.width > maxPixels / rows) return false;
  const unsigned bits = bmp.bitsPerPixel;
  if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) || bmp.compression != 0) return true;
  const std::uint64_t capacity = std::uint64_t{1} << bits;
  const std::uint64_t declared =
      bmp.coloursUsed == 0 ? capacity : std::min<std::uint64_t>(bmp.coloursUsed, capacity);
  const std::uint64_t tableStart = kBmpFileHeader + bmp.infoSize;
  const std::uint64_t entryBytes = bmp.infoSize == 12 ? 3 : 4;
  // An offset inside the headers counts as no entries instead of wrapping. At 8 bits with a
  // 40-byte header and no declared count, offset 1078 leaves (1078 - 54) / 4 = 256 entries and
  // needs no scan; 1074 leaves 255, so a pixel of index 255 is refused.
  const std::uint64_t between =
      bmp.pixelOffset > tableStart ? (bmp.pixelOffset - tableStart) / entryBytes : 0;
  const std::uint64_t entries = std::min(declared, between);
  if (entries == 0) return false;
  return entries >= capacity || IndicesWithin(data, size, bmp, entries);
}

}  // namespace

bool ReadBmpHeader(const std::uint8_t* data, std::size_t size, BmpHeader& out) {
  if (size < kBmpFileHeader + 4 || data[0] != 'B' || data[1] != 'M') return false;
  BmpHeader bmp;
  bmp.pixelOffset = Le32(data + 10);
  bmp.infoSize = Le32(data + kBmpFileHeader);
  if (bmp.infoSize > size - kBmpFileHeader) return false;
  const std::uint8_t* info = data + kBmpFileHeader;
  if (bmp.infoSize == 12) {  // OS/2 1.x: sizes of 16 bits, no compression, no count of colours
    bmp.width = Le16(info + 4);
    bmp.height = Le16(info + 6);
    bmp.bitsPerPixel = Le16(info + 10);
  } else {
    // The depth field ends at byte 16, so a shorter header cannot hold it. The two later fields
    // keep their default of 0 when the header ends before them.
    if (bmp.infoSize < 16) return false;
    bmp.width = static_cast<std::int32_t>(Le32(info + 4));
    bmp.height = static_cast<std::int32_t>(Le32(info + 8));
    bmp.bitsPerPixel = Le16(info + 14);
    if (bmp.infoSize >= 20) bmp.compression = Le32(info + 16);
    if (bmp.infoSize >= 36) bmp.coloursUsed = Le32(info + 32);
  }
  out = bmp;
  return true;
}

bool StillPictureAllowed(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0)
    return PngAllowed(data, size, maxPixels);
  // A truncated BMP is refused through ReadBmpHeader here rather than falling through to the true
  // below.
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return BmpAllowed(data, size, maxPixels);
  return true;
}

}  // namespace platform
