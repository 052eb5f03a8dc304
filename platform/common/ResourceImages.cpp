/*
 * Turns bitmap bytes into pixels and icon directories into lists of images. DecodeDib and
 * DecodeBmpFile differ only in where the rows start: both have ReadDibLayout check the header and
 * colour table, then DecodeRows check the row bytes and convert them. For icons, IconFileImages or
 * IconGroupImages finds each image's bytes, and DecodeIconImages runs the caller's decoder over
 * them and sorts the results. StraightAlpha stands apart and works on one pixel.
 */
#include "platform/common/ResourceImages.h"

#include <algorithm>
#include <limits>

#include "platform/Drawing.h"
#include "platform/common/LittleEndian.h"

namespace platform {
namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kBiRgb = 0;
constexpr std::size_t kFileHeaderSize = 14;  // BITMAPFILEHEADER

// What the header of the DIB at `data` says, checked against what this reader
// reads; `rowsAt` is where the colour table ends, offsets from `data`.
struct DibLayout {
  int width = 0;
  // Without its sign, which topDown keeps.
  int height = 0;
  bool topDown = false;
  int bitCount = 0;
  // Stays 0 at 24 and 32 bits, where a table is skipped but not used.
  std::uint32_t colours = 0;  // colours an index can name
  std::size_t tableAt = 0;
  std::size_t rowsAt = 0;
  std::size_t stride = 0;  // bytes a row, padded to 32 bits
};

bool ReadDibLayout(const std::uint8_t* data, std::size_t size, DibLayout& layout) {
  if (data == nullptr || size < kInfoHeaderSize) return false;
  const std::uint32_t headerSize = Le32(data);
  if (headerSize < kInfoHeaderSize || headerSize > size) return false;
  const auto width = static_cast<std::int32_t>(Le32(data + 4));
  const auto height = static_cast<std::int32_t>(Le32(data + 8));
  const std::uint16_t planes = Le16(data + 12);
  const std::uint16_t bitCount = Le16(data + 14);
  const std::uint32_t compression = Le32(data + 16);
  const std::uint32_t used = Le32(data + 32);
  if (planes != 1 || compression != kBiRgb) return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
    return false;
  // The negation of this value does not fit in an int, so it has to be refused before the next
  // line.
  if (height == std::numeric_limits<std::int32_t>::min()) return false;
  const int rows = height < 0 ? -height : height;
  // DecodeRows divides by the height and sizes its output from both values, so it relies on this
  // check.
  if (!BitmapSizeAllowed(width, rows)) return false;
  // The table holds biClrUsed entries, or with none given every colour an
  // index can name; deeper DIBs may carry one too, which the rows follow.
  std::uint32_t entries = used;
  std::uint32_t colours = 0;
  if (bitCount <= 8) {
    const std::uint32_t most = 1u << bitCount;
    if (entries == 0) entries = most;
    if (entries > most) return false;
    colours = entries;
  }
  // Divided rather than multiplied, since the count comes from the file and four times it could
  // wrap in 32 bits. Passing also means that rowsAt lies within size.
  if (entries > (size - headerSize) / 4) return false;
  layout.width = width;
  layout.height = rows;
  layout.topDown = height < 0;
  layout.bitCount = bitCount;
  layout.colours = colours;
  layout.tableAt = headerSize;
  layout.rowsAt = headerSize + std::size_t{entries} * 4;
  // Width 5 at 24 bits is 120 bits: (120 + 31) / 32 * 4 gives 16 bytes, one of them padding.
  layout.stride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
  return layout.rowsAt <= size;
}

// The rows at `rows`, `available` bytes of them, by `layout`.
bool DecodeRows(const std::uint8_t* data, const DibLayout& layout, const std::uint8_t* rows,
                std::size_t available, BitmapPixels& out) {
  const std::size_t height = static_cast<std::size_t>(layout.height);
  // Each row must be there in full, padding included, the last one too. With a stride of 16 and 10
  // rows, 160 bytes pass, while 159 / 10 = 15 is refused. The loops below do no bounds checks of
  // their own and depend on this.
  if (layout.stride > available / height) return false;
  std::vector<std::uint32_t> palette(layout.colours);
  for (std::uint32_t i = 0; i < layout.colours; ++i) {
    const std::uint8_t* q = data + layout.tableAt + std::size_t{i} * 4;  // RGBQUAD: B, G, R, 0
    palette[i] =
        static_cast<std::uint32_t>(q[2]) << 16 | static_cast<std::uint32_t>(q[1]) << 8 | q[0];
  }
  const std::size_t width = static_cast<std::size_t>(layout.width);
  out.width = layout.width;
  out.height = layout.height;
  // Allocated only after the row bytes are known to be present, so a short file with a large
  // claimed size is refused before it costs this memory.
  out.rgb.assign(width * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    // A bottom-up DIB is flipped here: with height 3, output row 0 comes from stored row 2.
    const std::uint8_t* row = rows + (layout.topDown ? y : height - 1 - y) * layout.stride;
    std::uint32_t* to = out.rgb.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      switch (layout.bitCount) {
        case 24:
        case 32: {
          // Blue, green, red in memory; the fourth byte of a 32-bit pixel is ignored.
          const std::uint8_t* p = row + x * static_cast<std::size_t>(layout.bitCount / 8);
          to[x] =
              static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
          break;
        }
        default: {
          // Indices, the leftmost pixel in the high bits; one past the table
          // is black.
          const std::size_t bit = x * static_cast<std::size_t>(layout.bitCount);
          // At 1 bit, x = 0 gives shift 7 and x = 7 gives shift 0. The accepted depths divide 8,
          // so an index stays within one byte.
          const unsigned shift = 8 - layout.bitCount - static_cast<unsigned>(bit % 8);
          const unsigned index = (row[bit / 8] >> shift) & ((1u << layout.bitCount) - 1);
          to[x] = index < palette.size() ? palette[index] : 0;
          break;
        }
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeDib(const std::uint8_t* data, std::size_t size, BitmapPixels& out) {
  out = {};
  DibLayout layout;
  if (!ReadDibLayout(data, size, layout)) return false;
  // ReadDibLayout has ensured that rowsAt is at most size, so the remaining length cannot wrap.
  if (!DecodeRows(data, layout, data + layout.rowsAt, size - layout.rowsAt, out)) {
    out = {};
    return false;
  }
  return true;
}

bool DecodeBmpFile(const std::uint8_t* data, std::size_t size, BitmapPixels& out) {
  out = {};
  if (data == nullptr || size < kFileHeaderSize || data[0] != 'B' || data[1] != 'M') return false;
  const std::uint8_t* dib = data + kFileHeaderSize;
  const std::size_t dibSize = size - kFileHeaderSize;
  DibLayout layout;
  if (!ReadDibLayout(dib, dibSize, layout)) return false;
  const std::uint32_t rowsAt = Le32(data + 10);
  // This offset counts from the start of the file, while layout.rowsAt counts from the DIB, hence
  // the added 14 bytes. A 24-bit file with a 40-byte header and no table needs at least 54; a gap
  // before the rows is accepted.
  if (rowsAt < kFileHeaderSize + layout.rowsAt || rowsAt > size) return false;
  if (!DecodeRows(dib, layout, data + rowsAt, size - rowsAt, out)) {
    out = {};
    return false;
  }
  return true;
}

std::vector<ResourceBytes> IconFileImages(const std::uint8_t* data, std::size_t size) {
  // ICONDIR: reserved 0, type 1, count; then 16-byte entries ending in the
  // image's length and offset.
  std::vector<ResourceBytes> images;
  if (data == nullptr || size < 6 || Le16(data) != 0 || Le16(data + 2) != 1) return images;
  const std::size_t count = Le16(data + 4);
  // The count is only a claim: the loop also stops at the first entry that is not wholly present.
  // A count of 3 in 38 bytes reads two entries, as 6 + 16 * 2 = 38.
  for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= size; ++i) {
    const std::uint8_t* entry = data + 6 + 16 * i;
    const std::uint32_t length = Le32(entry + 8);
    const std::uint32_t offset = Le32(entry + 12);
    // The offset is tested first so that size - offset cannot wrap. A bad entry is skipped and the
    // ones after it are still read.
    if (offset > size || length > size - offset || length == 0) continue;
    images.push_back({data + offset, length});
  }
  return images;
}

std::vector<ResourceBytes> IconGroupImages(const std::uint8_t* data, std::size_t size,
                                           const std::function<ResourceBytes(int)>& image) {
  // GRPICONDIR: the same header, then 14-byte entries ending in the number
  // of the image's own resource.
  std::vector<ResourceBytes> images;
  if (data == nullptr || size < 6 || Le16(data) != 0 || Le16(data + 2) != 1) return images;
  const std::size_t count = Le16(data + 4);
  for (std::size_t i = 0; i < count && 6 + 14 * (i + 1) <= size; ++i) {
    const ResourceBytes found = image(Le16(data + 6 + 14 * i + 12));
    if (!found.empty()) images.push_back(found);
  }
  return images;
}

std::vector<IconImage> DecodeIconImages(const std::vector<ResourceBytes>& images,
                                        const IconImageDecoder& decode) {
  std::vector<IconImage> decoded;
  for (const ResourceBytes& bytes : images) {
    // A new image for each attempt, so nothing a refused decode wrote can reach the next one.
    IconImage image;
    if (decode(bytes, image)) decoded.push_back(std::move(image));
  }
  // Ordered by area, computed in 64 bits because the product of two ints may overflow. Stability
  // keeps equal areas in directory order, even for different shapes such as 16 x 64 and 32 x 32.
  std::stable_sort(decoded.begin(), decoded.end(), [](const IconImage& a, const IconImage& b) {
    return static_cast<std::int64_t>(a.width) * a.height >
           static_cast<std::int64_t>(b.width) * b.height;
  });
  return decoded;
}

std::uint32_t StraightAlpha(std::uint32_t premultiplied) {
  const std::uint32_t a = premultiplied >> 24;
  auto channel = [&](int shift) -> std::uint32_t {
    const std::uint32_t c = (premultiplied >> shift) & 0xFF;
    // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 = 128. A
    // channel above its alpha would exceed 255 and spill into its neighbour, so it is capped; zero
    // alpha gives 0 instead of a division by zero.
    return a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
  };
  return a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

}  // namespace platform
