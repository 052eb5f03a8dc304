/*
 * Writes GIF files into a byte vector for tests. The constructor puts down the header, screen
 * descriptor and global palette, and each chained call appends one block, so the order of calls is
 * the order in the file: a graphic control goes before its image and the trailer comes last. Image
 * data passes through LzwEncode and is then cut into sub-blocks.
 */
#include "tests/controls/GifBuilder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace giftest {

namespace {

// GIF stores 16-bit numbers low byte first; higher bits of the value are dropped.
void PutU16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// A length byte leads each piece of at most 255 bytes and a zero length ends the chain: 600 bytes
// become 255, 255 and 90. Empty data leaves just the zero.
void PutSubBlocks(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  out.push_back(0);
}

}  // namespace

// Smallest number of bits that can index the entries, from 1 to 8: 3 entries need 2 bits, and more
// than 256 still give 8.
int PaletteBits(std::size_t entries) {
  int bits = 1;
  while ((std::size_t{1} << bits) < entries && bits < 8) ++bits;
  return bits;
}

// Every pixel must be below 1 << minCodeSize, or it would disturb the prefix bits of the table
// index. With a size of 2, clear is 4, the end code 5 and new codes start at 6, so pixels 1, 1, 1,
// 1 come out as 4, 1, 6, 1, 5.
std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& pixels, int minCodeSize) {
  const int clear = 1 << minCodeSize;
  const int eoi = clear + 1;
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int nbits = 0;
  int bits = minCodeSize + 1;
  int running = eoi + 1;
  int max1 = 1 << bits;
  auto emit = [&](int code) {
    // Codes are packed from the low bit up. At most 7 bits wait here before a code of up to 12
    // joins them, so 32 bits are enough.
    acc |= static_cast<std::uint32_t>(code) << nbits;
    nbits += bits;
    while (nbits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
      acc >>= 8;
      nbits -= 8;
    }
    // The width grows as giflib's decoder expects it to.
    if (running >= max1 && code <= 4095 && bits < 12) {
      ++bits;
      max1 = 1 << bits;
    }
  };
  // (prefix code, next pixel) -> code, -1 for none: a flat table keeps large
  // benchmark images quick to write.
  std::vector<std::int16_t> table(std::size_t{4096} << minCodeSize, -1);
  auto slot = [&](int prefix, int pixel) -> std::int16_t& {
    return table[(static_cast<std::size_t>(prefix) << minCodeSize) |
                 static_cast<std::size_t>(pixel)];
  };
  emit(clear);
  if (pixels.empty()) {
    emit(eoi);
  } else {
    int prefix = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
      // The reference keeps pointing at the slot of the old prefix, so the new code is stored
      // there although prefix changes first.
      std::int16_t& next = slot(prefix, pixels[i]);
      if (next >= 0) {
        prefix = next;
        continue;
      }
      emit(prefix);
      prefix = pixels[i];
      // The last code handed out is 4094. The clear code is still written at the old width; only
      // then do the width and table start afresh.
      if (running >= 4095) {
        emit(clear);
        running = eoi + 1;
        bits = minCodeSize + 1;
        max1 = 1 << bits;
        std::fill(table.begin(), table.end(), std::int16_t{-1});
      } else {
        next = static_cast<std::int16_t>(running++);
      }
    }
    emit(prefix);
    emit(eoi);
  }
  // The last partial byte is filled up with zero bits.
  if (nbits > 0) out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
  return out;
}

// The version must hold at least three characters, such as "89a".
GifBuilder::GifBuilder(int width, int height, const Palette& global, const char* version) {
  m_bytes.reserve(1024);
  for (const char c : {'G', 'I', 'F', version[0], version[1], version[2]})
    m_bytes.push_back(static_cast<std::uint8_t>(c));
  PutU16(m_bytes, width);
  PutU16(m_bytes, height);
  if (global.empty()) {
    m_bytes.push_back(0x70);
  } else {
    m_colourBits = PaletteBits(global.size());
    // The top bit announces a global palette and the low three hold its bit count minus one: four
    // colours give 0xF1.
    m_bytes.push_back(static_cast<std::uint8_t>(0x80 | 0x70 | (m_colourBits - 1)));
  }
  m_bytes.push_back(0);
  m_bytes.push_back(0);
  PutPalette(global);
}

// The format only knows palette sizes that are powers of two, so three colours are padded with
// black to four.
void GifBuilder::PutPalette(const Palette& palette) {
  if (palette.empty()) return;
  const std::size_t entries = std::size_t{1} << PaletteBits(palette.size());
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint32_t c = i < palette.size() ? palette[i] : 0;
    m_bytes.push_back(static_cast<std::uint8_t>(c >> 16));
    m_bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    m_bytes.push_back(static_cast<std::uint8_t>(c));
  }
}

// The looping extension: 11 bytes of name, then a 3-byte sub-block whose repeat count of 0 means
// forever.
GifBuilder& GifBuilder::Application() {
  const std::uint8_t block[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                                'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  for (const std::uint8_t b : block) m_bytes.push_back(b);
  return *this;
}

GifBuilder& GifBuilder::Comment(const std::string& text) {
  m_bytes.push_back(0x21);
  m_bytes.push_back(0xFE);
  PutSubBlocks(m_bytes, std::vector<std::uint8_t>(text.begin(), text.end()));
  return *this;
}

// A negative index means no transparency. Disposal 2 with a transparent index gives flags of 2 <<
// 2 | 1 = 9; the delay counts hundredths of a second.
GifBuilder& GifBuilder::GraphicControl(int disposal, int delay, int transparentIndex) {
  m_bytes.push_back(0x21);
  m_bytes.push_back(0xF9);
  m_bytes.push_back(4);
  m_bytes.push_back(
      static_cast<std::uint8_t>(((disposal & 7) << 2) | (transparentIndex >= 0 ? 1 : 0)));
  PutU16(m_bytes, delay);
  m_bytes.push_back(static_cast<std::uint8_t>(transparentIndex >= 0 ? transparentIndex : 0));
  m_bytes.push_back(0);
  return *this;
}

// The number of pixels is not compared with w times h, so the caller decides how much data the
// image carries.
GifBuilder& GifBuilder::Image(int left, int top, int w, int h,
                              const std::vector<std::uint8_t>& pixels, const Palette& local) {
  m_bytes.push_back(0x2C);
  PutU16(m_bytes, left);
  PutU16(m_bytes, top);
  PutU16(m_bytes, w);
  PutU16(m_bytes, h);
  int bits = m_colourBits;
  if (local.empty()) {
    m_bytes.push_back(0);
  } else {
    bits = PaletteBits(local.size());
    m_bytes.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    PutPalette(local);
  }
  // GIF requires a code size of at least 2, even for two colours.
  const int minCode = std::max(2, bits);
  m_bytes.push_back(static_cast<std::uint8_t>(minCode));
  PutSubBlocks(m_bytes, LzwEncode(pixels, minCode));
  return *this;
}

GifBuilder& GifBuilder::SolidImage(int left, int top, int w, int h, std::uint8_t index,
                                   const Palette& local) {
  return Image(
      left, top, w, h,
      std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), index),
      local);
}

// The 12-byte block that positions the text is all zeros.
GifBuilder& GifBuilder::PlainText(const std::string& text) {
  m_bytes.push_back(0x21);
  m_bytes.push_back(0x01);
  m_bytes.push_back(12);
  for (int i = 0; i < 12; ++i) m_bytes.push_back(0);
  PutSubBlocks(m_bytes, std::vector<std::uint8_t>(text.begin(), text.end()));
  return *this;
}

GifBuilder& GifBuilder::Trailer() {
  m_bytes.push_back(0x3B);
  return *this;
}

// Appends bytes unchanged, for content the other calls do not produce.
GifBuilder& GifBuilder::Raw(const std::vector<std::uint8_t>& bytes) {
  for (const std::uint8_t b : bytes) m_bytes.push_back(b);
  return *this;
}

}  // namespace giftest
