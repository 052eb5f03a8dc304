#include "controls/gif/GifWalk.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr std::int32_t kHeaderSize = 13;  // header and logical screen descriptor

// Little-endian, as GIF stores its 16-bit fields: bytes 0x40 0x01 give 320. The caller must have
// checked that both bytes exist.
std::int32_t ReadU16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// Bytes in a colour table at three per entry; bit 7 tells whether there is one, the low three bits
// its size. 0x81 gives 3 * 4 = 12, 0x87 the largest, 768.
std::int32_t ColourTableSize(std::uint8_t packed) {
  return (packed & 0x80) != 0 ? 3 * (1 << ((packed & 7) + 1)) : 0;
}

}  // namespace

bool HasGifSignature(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 6 || data[0] != 'G' || data[1] != 'I' || data[2] != 'F' ||
      data[3] != '8' || data[5] != 'a')
    return false;
  return data[4] == '7' || data[4] == '9';
}

std::int64_t PixelsToDecode(const GifFrameStream& frame, std::int32_t screenWidth,
                            std::int32_t screenHeight) {
  // Serves only to detect a frame with no visible column; a partly visible row still counts at
  // full width.
  const std::int64_t visibleWidth =
      std::clamp<std::int64_t>(std::int64_t{screenWidth} - frame.left, 0, frame.width);
  const std::int32_t visibleRows = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{screenHeight} - frame.top, 0, frame.height));
  if (visibleWidth == 0 || visibleRows == 0) return 0;
  if (!frame.interlaced) return std::int64_t{frame.width} * visibleRows;
  static constexpr std::int32_t kStart[] = {0, 4, 2, 1};
  static constexpr std::int32_t kStep[] = {8, 8, 4, 2};
  // Counts rows in stored order until every visible one has turned up. With height 16 and 4
  // visible rows the order is 0, 8, 4, 12, 2, 6, 10, 14, 1, 3: row 3 is the tenth stored, so ten
  // rows count, not four.
  std::int64_t rows = 0;
  std::int32_t seen = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (std::int32_t y = kStart[pass]; y < frame.height; y += kStep[pass]) {
      ++rows;
      if (y < visibleRows && ++seen == visibleRows) return rows * frame.width;
    }
  return rows * frame.width;
}

GifWalkResult CGifWalk::Begin(const std::uint8_t* data, std::size_t size) {
  // Ending the previous walk first means a refusal below leaves `m_data` null.
  End();
  if (!HasGifSignature(data, size)) return m_result = GifWalkResult::NotGif;
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return m_result = GifWalkResult::TooLarge;
  // Must precede the read of byte 10, since the signature test vouches for six bytes only.
  if (size < static_cast<std::size_t>(kHeaderSize)) return m_result = GifWalkResult::ShortHeader;
  const std::int32_t table = ColourTableSize(data[10]);
  // An input that ends right after the table passes; the first frame search then reports
  // `EndOfData`.
  if (kHeaderSize + table > static_cast<std::int64_t>(size))
    return m_result = GifWalkResult::ShortHeader;
  m_data = data;
  m_dataSize = static_cast<std::int32_t>(size);
  m_globalTableSize = table;
  m_width = ReadU16(data + 6);
  m_height = ReadU16(data + 8);
  m_parsePos = kHeaderSize + m_globalTableSize;
  return m_result = GifWalkResult::Ok;
}

void CGifWalk::Rewind() { m_parsePos = kHeaderSize + m_globalTableSize; }

void CGifWalk::End() {
  // The null pointer alone marks the walk as ended; position, table size and screen size keep
  // their last values.
  m_data = nullptr;
  m_result = GifWalkResult::NotStarted;
}

GifBlockKind CGifWalk::ClassifyBlock() const {
  if (m_data == nullptr || m_parsePos < 0 || m_parsePos >= m_dataSize)
    return GifBlockKind::Unrecognised;
  const std::uint8_t first = m_data[m_parsePos];
  if (first == 0x2C) return GifBlockKind::Image;
  if (first == 0x3B) return GifBlockKind::Trailer;
  if (first != 0x21 || m_parsePos + 1 >= m_dataSize) return GifBlockKind::Unrecognised;
  switch (m_data[m_parsePos + 1]) {
    case 0xFF:
      return GifBlockKind::Application;
    case 0xFE:
      return GifBlockKind::Comment;
    case 0xF9:
      return GifBlockKind::GraphicControl;
    case 0x01:
      return GifBlockKind::PlainText;
    default:
      return GifBlockKind::Unrecognised;
  }
}

// Length of the sub-block chain at `offset`, its zero byte included; -1 when
// the chain reaches past the input or its length does not fit 32 bits.
std::int32_t CGifWalk::ChainLength(std::int64_t offset) const {
  std::int64_t length = 0;
  for (;;) {
    // Tested before each size byte is read, so a sub-block running past the input is caught on the
    // next round. Bytes 02 AA BB 00 count 3, plus 1 for the zero byte, 4 in all.
    if (offset >= m_dataSize) return -1;
    const std::uint8_t n = m_data[offset];
    if (n == 0) break;
    length += n + 1;
    offset += n + 1;
    if (length >= std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return static_cast<std::int32_t>(length + 1);
}

std::int32_t CGifWalk::BlockLength() const {
  const std::int64_t pos = m_parsePos;
  std::int64_t fixed = 0;
  switch (ClassifyBlock()) {
    case GifBlockKind::Unrecognised:
      return -1;
    case GifBlockKind::Trailer:
      return 1;
    case GifBlockKind::GraphicControl:
      // Its delay and packed byte are read by the frame walk, so all eight
      // bytes must be inside the input.
      return pos + 8 <= m_dataSize ? 8 : -1;
    case GifBlockKind::Application:
      // Introducer, label, size byte and 11 bytes of identifier; the size byte itself is not
      // consulted.
      fixed = 14;
      break;
    case GifBlockKind::Comment:
      fixed = 2;
      break;
    case GifBlockKind::PlainText:
      fixed = 15;
      break;
    case GifBlockKind::Image:
      // The packed byte at offset 9 must be inside the input before it can size the local table.
      // With 0x81 the fixed part is 10 descriptor bytes, 12 table bytes and the code size byte, 23
      // in all.
      if (pos + 10 > m_dataSize) return -1;
      fixed = 11 + ColourTableSize(m_data[pos + 9]);
      break;
  }
  if (pos + fixed > m_dataSize) return -1;
  const std::int32_t chain = ChainLength(pos + fixed);
  if (chain <= 0) return -1;
  const std::int64_t length = fixed + chain;
  if (length > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(length);
}

bool CGifWalk::StepOverBlock() {
  const std::int32_t length = BlockLength();
  if (length <= 0) return false;
  if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_parsePos)) +
          static_cast<std::uint32_t>(length) >
      static_cast<std::uint32_t>(m_dataSize))
    return false;
  m_parsePos += length;
  return true;
}

bool CGifWalk::StepOverExtensions(bool alsoGraphicControl) {
  for (;;) {
    const GifBlockKind kind = ClassifyBlock();
    // The end of the input or an unknown block also ends the loop with true; callers must classify
    // the block again.
    if (kind != GifBlockKind::Application && kind != GifBlockKind::Comment &&
        !(alsoGraphicControl && kind == GifBlockKind::GraphicControl))
      return true;
    if (!StepOverBlock()) return false;
  }
}

GifWalkResult CGifWalk::WhyNoBlock() const {
  if (m_data == nullptr) return GifWalkResult::NotStarted;
  // Comes first because `ClassifyBlock` reports the end of the input as `Unrecognised` too.
  if (m_parsePos >= m_dataSize) return GifWalkResult::EndOfData;
  switch (ClassifyBlock()) {
    case GifBlockKind::Trailer:
      return GifWalkResult::Trailer;
    case GifBlockKind::Unrecognised:
      return GifWalkResult::UnrecognisedBlock;
    default:
      return GifWalkResult::BlockPastEnd;
  }
}

bool CGifWalk::Stop(GifWalkResult why) {
  m_result = why;
  return false;
}

bool CGifWalk::StepOverFrame(GifFrameStream& frame, std::int32_t& start) {
  if (m_data == nullptr) return Stop(GifWalkResult::NotStarted);
  if (!StepOverExtensions(false)) return Stop(WhyNoBlock());
  start = m_parsePos;
  if (ClassifyBlock() == GifBlockKind::GraphicControl) {
    // Only the frame's first graphic control extension counts; its eight
    // bytes are inside the input once it has been stepped over.
    if (!StepOverBlock()) return Stop(WhyNoBlock());
    frame.delay = ReadU16(m_data + start + 4);
    frame.disposal = (m_data[start + 3] >> 2) & 7;
    if (!StepOverExtensions(true)) return Stop(WhyNoBlock());
  }
  const GifBlockKind closing = ClassifyBlock();
  const std::int32_t at = m_parsePos;
  if ((closing != GifBlockKind::Image && closing != GifBlockKind::PlainText) || !StepOverBlock())
    return Stop(WhyNoBlock());
  if (closing == GifBlockKind::Image) {
    frame.left = ReadU16(m_data + at + 1);
    frame.top = ReadU16(m_data + at + 3);
    frame.width = ReadU16(m_data + at + 5);
    frame.height = ReadU16(m_data + at + 7);
    frame.interlaced = (m_data[at + 9] & 0x40) != 0;
  }
  m_result = GifWalkResult::Ok;
  return true;
}

bool CGifWalk::SkipFrame(GifFrameStream* measured) {
  GifFrameStream frame;
  std::int32_t start = 0;
  if (!StepOverFrame(frame, start)) return false;
  if (measured != nullptr) *measured = std::move(frame);
  return true;
}

std::optional<GifFrameStream> CGifWalk::TakeNextFrame() {
  GifFrameStream frame;
  std::int32_t start = 0;
  if (!StepOverFrame(frame, start)) return std::nullopt;
  const std::size_t prefix = static_cast<std::size_t>(kHeaderSize + m_globalTableSize);
  frame.bytes.reserve(prefix + static_cast<std::size_t>(m_parsePos - start) + 1);
  frame.bytes.insert(frame.bytes.end(), m_data, m_data + prefix);
  frame.bytes.insert(frame.bytes.end(), m_data + start, m_data + m_parsePos);
  frame.bytes.push_back(0x3B);
  return frame;
}
