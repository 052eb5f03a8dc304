/*
 * Builds small PNG, BMP and JPEG files in memory, including ones whose headers promise something
 * other than the data that follows. For a PNG, Zlib turns pixel bytes into a stream, PngWith puts
 * it after a header without comparing the two, and PutChunk adds lengths and checksums. Zlib has
 * two paths: given bytes are stored uncompressed, while a run of zeros goes through DeflateZeros,
 * which packs a huge image into little space. Bmp can leave out its pixels, and JpegHeader stops
 * before any scan.
 */
#include "tests/controls/StillBuilder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace giftest {

namespace {

void PutU32Be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // The register starts as all ones and is inverted at the end, as PNG's CRC-32 requires.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              const std::vector<std::uint8_t>& data) {
  PutU32Be(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because a chunk's checksum covers its type and data but not
  // its length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutU32Be(out, Crc32(out.data() + start, out.size() - start));
}

// Deflate's bit order: least significant bit first; a Huffman code is sent
// from its most significant bit.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
  // Writes out the last partial byte, its unused high bits zero. In DeflateZeros this happens on
  // return, before Zlib appends the checksum, which must start on a whole byte.
  ~BitWriter() {
    if (m_count > 0) m_out.push_back(static_cast<std::uint8_t>(m_bits));
  }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }

 private:
  void Bit(std::uint32_t bit) {
    m_bits |= bit << m_count;
    if (++m_count == 8) {
      m_out.push_back(static_cast<std::uint8_t>(m_bits));
      m_bits = 0;
      m_count = 0;
    }
  }
  std::vector<std::uint8_t>& m_out;
  std::uint32_t m_bits = 0;
  int m_count = 0;
};

// `size` zero bytes as one dynamic-Huffman block: a literal zero, then
// matches of 258 bytes at distance 1 (two bits each), then literals.
void DeflateZeros(std::vector<std::uint8_t>& out, std::uint64_t size) {
  BitWriter bits(out);
  bits.Bits(1, 1);          // last block
  bits.Bits(2, 2);          // dynamic Huffman codes
  bits.Bits(286 - 257, 5);  // literal/length codes 0-285
  bits.Bits(2 - 1, 5);      // distance codes 0-1
  bits.Bits(18 - 4, 4);     // code length codes, in their own order, through "1"
  static const int kOrder[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  // Three bits for each code length: 1 for symbol 18, 2 for symbols 1 and 2, and 0 for the unused
  // ones.
  for (int symbol : kOrder) bits.Bits(symbol == 18 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
  // Code length codes: "18" is 0, "1" is 10, "2" is 11.
  auto length = [&](int l) { bits.Code(l == 1 ? 2 : 3, 2); };
  auto zeros = [&](int n) {  // 11 to 138 zero lengths
    bits.Code(0, 1);
    bits.Bits(static_cast<std::uint32_t>(n - 11), 7);
  };
  // The lengths must cover 286 literal/length codes and 2 distance codes in order: 1 + 138 + 117
  // reaches 256, then end of block, 28 zeros for 257 to 284, and 285.
  length(2);  // literal 0: 10
  zeros(138);
  zeros(255 - 138);
  length(2);  // end of block: 11
  zeros(285 - 257);
  length(1);  // length 258: 0
  length(1);  // distance 1: 0
  length(1);  // distance 2 (unused): 1
  // A match at distance 1 repeats the byte before it, so one literal has to come first. A size of
  // 1000 becomes 1 literal, 3 matches (774 bytes) and 225 literals.
  if (size > 0) {
    bits.Code(2, 2);
    --size;
  }
  for (; size >= 258; size -= 258) bits.Code(0, 2);  // length 258, distance 1
  for (; size > 0; --size) bits.Code(2, 2);
  bits.Code(3, 2);
}

std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& raw, std::uint64_t zeros) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  if (raw.empty()) {
    DeflateZeros(out, zeros);
    // Adler-32 over zeros without a loop: a stays 1, and b grows by 1 with each byte.
    b = static_cast<std::uint32_t>(zeros % 65521);
  } else {
    // A stored block's length has 16 bits, so longer data is split: 70000 bytes become blocks of
    // 65535 and 4465, and only the second is marked last.
    for (std::size_t i = 0; i < raw.size(); i += 65535) {
      const std::size_t n = std::min<std::size_t>(65535, raw.size() - i);
      out.push_back(i + n == raw.size() ? 1 : 0);  // stored block, last or not
      PutLe(out, static_cast<std::uint32_t>(n), 2);
      PutLe(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
      out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i),
                 raw.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    for (std::uint8_t byte : raw) {
      a = (a + byte) % 65521;
      b = (b + a) % 65521;
    }
  }
  PutU32Be(out, (b << 16) | a);
  return out;
}

}  // namespace

namespace {

std::vector<std::uint8_t> PngWith(int w, int h, int bitDepth, int colourType,
                                  const std::vector<std::uint8_t>& idat) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutU32Be(header, static_cast<std::uint32_t>(w));
  PutU32Be(header, static_cast<std::uint32_t>(h));
  header.insert(header.end(), {static_cast<std::uint8_t>(bitDepth),
                               static_cast<std::uint8_t>(colourType), 0, 0, 0});
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", idat);
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace

std::vector<std::uint8_t> PngOverData(int w, int h, std::uint64_t zeros) {
  return PngWith(w, h, 8, kPngRgba, Zlib({}, zeros));
}

std::vector<std::uint8_t> Png(int w, int h, int bitDepth, int colourType, std::uint8_t fill) {
  const int channels = colourType == kPngRgba ? 4 : colourType == kPngRgb ? 3 : 1;
  // One filter byte, then the pixels rounded up to whole bytes. 16 RGBA pixels of 8 bits give 1 +
  // 64 = 65; 10 pixels of one bit give 1 + 2 = 3.
  const std::uint64_t rowBytes =
      1 + (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(channels * bitDepth) + 7) / 8;
  const std::uint64_t rawSize = rowBytes * static_cast<std::uint64_t>(h);
  std::vector<std::uint8_t> raw;
  // With a fill of 0, raw stays empty, which sends Zlib down its compressed path for rawSize
  // zeros.
  if (fill != 0) {
    raw.assign(rawSize, fill);
    // The first byte of each row names its filter. It must be 0 (none), or the fill value would be
    // read as a filter type.
    for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(h); ++y) raw[y * rowBytes] = 0;
  }
  return PngWith(w, h, bitDepth, colourType, Zlib(raw, rawSize));
}

std::vector<std::uint8_t> Bmp(int w, int h, std::uint32_t colour, bool withData) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(h);
  std::vector<std::uint8_t> out = {'B', 'M'};
  PutLe(out, 54 + dataSize, 4);
  PutLe(out, 0, 4);
  PutLe(out, 54, 4);  // pixel data offset
  PutLe(out, 40, 4);  // BITMAPINFOHEADER
  PutLe(out, static_cast<std::uint32_t>(w), 4);
  PutLe(out, static_cast<std::uint32_t>(h), 4);
  PutLe(out, 1, 2);   // planes
  PutLe(out, 24, 2);  // bits a pixel
  PutLe(out, 0, 4);   // uncompressed
  PutLe(out, dataSize, 4);
  PutLe(out, 2835, 4);
  PutLe(out, 2835, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  // The header has already declared the full file and data sizes, so the result then claims pixels
  // it does not hold.
  if (!withData) return out;
  std::vector<std::uint8_t> row(stride, 0);
  for (int x = 0; x < w; ++x) {
    row[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(colour & 0xFF);
    row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>((colour >> 8) & 0xFF);
    row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>((colour >> 16) & 0xFF);
  }
  for (int y = 0; y < h; ++y) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::vector<std::uint8_t> JpegHeader(int w, int h) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  // One quantisation table of ones.
  out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  out.insert(out.end(), 64, 1);
  // Baseline frame header: 8-bit samples, three components sampled 1 x 1.
  out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
  // JPEG stores height before width, 16 bits each, so a size above 65535 would lose its high bits.
  out.push_back(static_cast<std::uint8_t>(h >> 8));
  out.push_back(static_cast<std::uint8_t>(h & 0xFF));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
  out.push_back(static_cast<std::uint8_t>(w & 0xFF));
  out.push_back(3);
  for (std::uint8_t id = 1; id <= 3; ++id) out.insert(out.end(), {id, 0x11, 0x00});
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace giftest
