// The GIF decoder shared by the backends: the records up to the first image,
// then its LZW data, row by row, as far as the logical screen shows it.
#include "platform/common/GifDecoder.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Byte(std::uint8_t& out) {
    if (m_pos >= m_size) return false;
    out = m_data[m_pos++];
    return true;
  }
  bool Word(int& out) {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    if (!Byte(lo) || !Byte(hi)) return false;
    out = lo | (hi << 8);
    return true;
  }
  bool Skip(std::size_t count) {
    if (count > m_size - m_pos) return false;
    m_pos += count;
    return true;
  }
  bool SkipSubBlocks() {
    for (;;) {
      std::uint8_t length = 0;
      if (!Byte(length)) return false;
      if (length == 0) return true;
      if (!Skip(length)) return false;
    }
  }
  bool Colours(int count, std::vector<std::uint32_t>& table) {
    table.clear();
    for (int i = 0; i < count; ++i) {
      std::uint8_t r = 0;
      std::uint8_t g = 0;
      std::uint8_t b = 0;
      if (!Byte(r) || !Byte(g) || !Byte(b)) return false;
      table.push_back(0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
    }
    return true;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// The image data's codes, read from its sub-blocks, least significant bit first.
class CodeReader {
 public:
  explicit CodeReader(ByteReader& bytes) : m_bytes(bytes) {}
  bool Code(int size, int& code) {
    while (m_bits < size) {
      if (m_blockLeft == 0) {
        std::uint8_t length = 0;
        if (!m_bytes.Byte(length) || length == 0) return false;
        m_blockLeft = length;
      }
      std::uint8_t byte = 0;
      if (!m_bytes.Byte(byte)) return false;
      --m_blockLeft;
      m_buffer |= static_cast<std::uint32_t>(byte) << m_bits;
      m_bits += 8;
    }
    code = static_cast<int>(m_buffer & ((1u << size) - 1));
    m_buffer >>= size;
    m_bits -= size;
    return true;
  }

 private:
  ByteReader& m_bytes;
  std::uint32_t m_buffer = 0;
  int m_bits = 0;
  int m_blockLeft = 0;
};

// Stored row `r` of an image of `height` rows is shown at row order[r].
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static const int kStart[] = {0, 4, 2, 1};
  static const int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

// The logical screen descriptor and its colour table, as giflib's
// DGifGetScreenDesc reads them.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> colours;
};

GifError ReadScreen(ByteReader& in, Screen& screen) {
  if (!in.Skip(6)) return GifError::Truncated;  // "GIF87a" / "GIF89a"
  std::uint8_t flags = 0;
  if (!in.Word(screen.width) || !in.Word(screen.height) || !in.Byte(flags) || !in.Skip(2))
    return GifError::Truncated;
  if ((flags & 0x80) != 0 && !in.Colours(2 << (flags & 7), screen.colours))
    return GifError::Truncated;
  return GifError::None;
}

// The records before the first image, up to and with its separator: the last
// graphic control extension's transparent index is kept (-1 for none).
GifError SkipToImage(ByteReader& in, int& transparent) {
  for (;;) {
    std::uint8_t type = 0;
    if (!in.Byte(type)) return GifError::Truncated;
    if (type == 0x2C) return GifError::None;
    if (type != 0x21) return GifError::NoImage;  // the trailer, or junk, before any image
    std::uint8_t label = 0;
    if (!in.Byte(label)) return GifError::Truncated;
    if (label == 0xF9) {
      std::uint8_t length = 0;
      std::uint8_t packed = 0;
      std::uint8_t index = 0;
      int delay = 0;
      if (!in.Byte(length)) return GifError::Truncated;
      if (length < 4) return GifError::BadExtension;
      if (!in.Byte(packed) || !in.Word(delay) || !in.Byte(index) || !in.Skip(length - 4u))
        return GifError::Truncated;
      transparent = (packed & 1) != 0 ? index : -1;
    }
    if (!in.SkipSubBlocks()) return GifError::Truncated;
  }
}

// The image descriptor and the image's colours (its own table, else the
// screen's), as DGifGetImageDesc reads them.
struct ImageDescriptor {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
};

GifError ReadImageDescriptor(ByteReader& in, Screen& screen, ImageDescriptor& image,
                             std::vector<std::uint32_t>& colours) {
  std::uint8_t flags = 0;
  if (!in.Word(image.left) || !in.Word(image.top) || !in.Word(image.width) ||
      !in.Word(image.height) || !in.Byte(flags)) {
    return GifError::Truncated;
  }
  image.interlaced = (flags & 0x40) != 0;
  if ((flags & 0x80) != 0) {
    if (!in.Colours(2 << (flags & 7), colours)) return GifError::Truncated;
  } else {
    colours = std::move(screen.colours);
  }
  if (image.width <= 0 || image.height <= 0) return GifError::NoImage;
  if (colours.empty()) return GifError::NoColours;
  return GifError::None;
}

// The LZW decoder of one image's data, as DGifGetLine runs it: each index in
// stored order goes to `emit` until `done` holds. Fails on a code past the
// table or an end code before then, or when the data ends first.
template <typename Emit, typename Done>
GifError DecodeIndices(ByteReader& in, int minimumSize, Emit emit, Done done) {
  CodeReader codes(in);
  const int clear = 1 << minimumSize;
  const int end = clear + 1;
  int codeSize = minimumSize + 1;
  int next = clear + 2;
  // The width grows as giflib reads it: once the codes read since the last
  // clear, counted from clear + 2, pass the width's largest code. From a
  // code size of 2 up that is when the next table entry reaches it; at 0
  // or 1 (below what the format allows, yet written by some encoders) it
  // widens right after the first code.
  int running = clear + 2;
  int previous = -1;
  std::uint8_t first = 0;
  std::vector<std::uint16_t> prefix(4096, 0);
  std::vector<std::uint8_t> suffix(4096, 0);
  for (int i = 0; i < clear; ++i)
    suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> stack;
  stack.reserve(4097);
  while (!done()) {
    int code = 0;
    if (!codes.Code(codeSize, code)) return GifError::DataEnded;  // before the visible rows
    if (code == clear) {
      codeSize = minimumSize + 1;
      next = clear + 2;
      running = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return GifError::DataEnded;
    const int incoming = code;
    stack.clear();
    if (previous < 0) {
      if (code > clear) return GifError::BadCode;
      stack.push_back(static_cast<std::uint8_t>(code));
    } else {
      if (code > next || (code == next && next >= 4096)) return GifError::BadCode;
      if (code == next) {
        stack.push_back(first);
        code = previous;
      }
      while (code > clear) {
        stack.push_back(suffix[static_cast<std::size_t>(code)]);
        code = prefix[static_cast<std::size_t>(code)];
      }
      stack.push_back(suffix[static_cast<std::size_t>(code)]);
    }
    first = stack.back();
    if (previous >= 0 && next < 4096) {
      prefix[static_cast<std::size_t>(next)] = static_cast<std::uint16_t>(previous);
      suffix[static_cast<std::size_t>(next)] = first;
      ++next;
    }
    if (running < 4097 && ++running > (1 << codeSize) && codeSize < 12) ++codeSize;
    previous = incoming;
    for (auto it = stack.rbegin(); it != stack.rend() && !done(); ++it) {
      if (!emit(*it)) return GifError::TooLarge;
    }
  }
  return GifError::None;
}

}  // namespace

GifError CGifDecoder::Decode(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  *this = CGifDecoder();
  const GifError error = DecodeFirstImage(data, size, maxPixels);
  if (error != GifError::None) {
    const bool started = m_startedDecoding;
    *this = CGifDecoder();
    m_startedDecoding = started;
  }
  return error;
}

GifError CGifDecoder::DecodeFirstImage(const std::uint8_t* data, std::size_t size,
                                       std::int64_t maxPixels) {
  if (data == nullptr) return GifError::Truncated;
  ByteReader in(data, size);
  Screen screen;
  ImageDescriptor image;
  GifError error = ReadScreen(in, screen);
  if (error == GifError::None) error = SkipToImage(in, m_transparent);
  if (error == GifError::None) error = ReadImageDescriptor(in, screen, image, m_colours);
  if (error != GifError::None) return error;
  const int visibleWidth = std::clamp(screen.width - image.left, 0, image.width);
  const int visibleHeight = std::clamp(screen.height - image.top, 0, image.height);
  if (static_cast<std::int64_t>(visibleWidth) * visibleHeight > maxPixels)
    return GifError::TooLarge;
  m_left = image.left;
  m_top = image.top;
  m_width = visibleWidth;
  m_height = visibleHeight;
  if (visibleWidth == 0 || visibleHeight == 0) return GifError::None;

  // Indices are bytes: a code size past 8 is no colour table's.
  std::uint8_t minimumSize = 0;
  if (!in.Byte(minimumSize)) return GifError::Truncated;
  if (minimumSize > 8) return GifError::BadCodeSize;
  const std::vector<int> order = RowOrder(image.height, image.interlaced);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width));
  std::size_t storedRow = 0;
  int column = 0;
  std::int64_t decoded = 0;
  // Each index into its row; a whole row goes where it is shown when it is
  // visible. False once more whole rows would be decoded than allowed.
  auto emit = [&](std::uint8_t index) {
    if (column == 0 && (decoded += image.width) > maxPixels) return false;
    row[static_cast<std::size_t>(column)] = index;
    if (++column < image.width) return true;
    column = 0;
    const int y = order[storedRow++];
    if (y < visibleHeight) {
      m_kept.insert(m_kept.end(), row.begin(), row.begin() + visibleWidth);
      m_keptRows.push_back(y);
    }
    return true;
  };
  auto done = [&] {
    return m_keptRows.size() == static_cast<std::size_t>(visibleHeight) ||
           storedRow == order.size();
  };
  m_startedDecoding = true;
  error = DecodeIndices(in, minimumSize, emit, done);
  if (error != GifError::None) return error;
  return m_keptRows.size() == static_cast<std::size_t>(visibleHeight) ? GifError::None
                                                                      : GifError::DataEnded;
}

void CGifDecoder::WriteArgb(std::uint32_t* pixels, std::size_t stride) const {
  for (std::size_t i = 0; i < m_keptRows.size(); ++i) {
    std::uint32_t* target = pixels + static_cast<std::size_t>(m_keptRows[i]) * stride;
    const std::uint8_t* source = m_kept.data() + i * static_cast<std::size_t>(m_width);
    for (int x = 0; x < m_width; ++x) {
      const int index = source[x];
      target[x] = index == m_transparent || index >= static_cast<int>(m_colours.size())
                      ? 0
                      : m_colours[static_cast<std::size_t>(index)];
    }
  }
}

}  // namespace platform
