#include "controls/gif/GifPicture.h"

#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

using platform::CDC;
using platform::COLORREF;
using platform::CPicture;
using platform::CRect;

namespace {

constexpr std::int64_t kHeaderSize = 13;  // header and logical screen descriptor

bool HasGifSignature(const std::uint8_t* data, std::size_t size) {
  // Only the two published versions count; anything else goes to the general
  // decoder, which refuses it.
  if (size < 6 || data[0] != 'G' || data[1] != 'I' || data[2] != 'F' || data[3] != '8' ||
      data[5] != 'a')
    return false;
  return data[4] == '7' || data[4] == '9';
}

std::int32_t ReadU16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace

// ---- exit event

void CManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_set = true;
  }
  m_changed.notify_all();
}

void CManualResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_set = false;
}

bool CManualResetEvent::Wait(std::uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_set; });
}

// ---- construction

CGifPicture::CGifPicture() : CGifPicture(std::make_unique<CManualResetEvent>()) {}

CGifPicture::CGifPicture(std::unique_ptr<IPlaybackEvent> exitEvent)
    : m_exitEvent(std::move(exitEvent)) {}

CGifPicture::~CGifPicture() { ClearPicture(); }

// ---- the block walk

bool CGifPicture::BeginWalk(const std::uint8_t* data, std::size_t size) {
  EndWalk();
  if (data == nullptr || size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      !HasGifSignature(data, size) || size < static_cast<std::size_t>(kHeaderSize))
    return false;
  const std::uint8_t packed = data[10];
  const std::int32_t table = (packed & 0x80) != 0 ? 3 * (1 << ((packed & 7) + 1)) : 0;
  if (kHeaderSize + table > static_cast<std::int64_t>(size)) return false;
  m_data = data;
  m_dataSize = static_cast<std::int32_t>(size);
  m_globalTableSize = table;
  m_width = ReadU16(data + 6);
  m_height = ReadU16(data + 8);
  m_parsePos = static_cast<std::int32_t>(kHeaderSize) + m_globalTableSize;
  return true;
}

void CGifPicture::RewindWalk() { m_parsePos = static_cast<std::int32_t>(kHeaderSize) + m_globalTableSize; }

void CGifPicture::EndWalk() { m_data = nullptr; }

GifBlockKind CGifPicture::ClassifyBlock() const {
  if (m_data == nullptr || m_parsePos < 0 || m_parsePos >= m_dataSize) return GifBlockKind::Unrecognised;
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
std::int32_t CGifPicture::ChainLength(std::int64_t offset) const {
  std::int64_t length = 0;
  for (;;) {
    if (offset >= m_dataSize) return -1;
    const std::uint8_t n = m_data[offset];
    if (n == 0) break;
    length += n + 1;
    offset += n + 1;
    if (length >= std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return static_cast<std::int32_t>(length + 1);
}

std::int32_t CGifPicture::BlockLength() const {
  const GifBlockKind kind = ClassifyBlock();
  const std::int64_t pos = m_parsePos;
  std::int64_t fixed = 0;
  switch (kind) {
    case GifBlockKind::Unrecognised:
      return -1;
    case GifBlockKind::Trailer:
      return 1;
    case GifBlockKind::GraphicControl:
      // Its delay and packed byte are read by the frame walk, so all eight
      // bytes must be inside the input.
      return pos + 8 <= m_dataSize ? 8 : -1;
    case GifBlockKind::Application:
      fixed = 14;
      break;
    case GifBlockKind::Comment:
      fixed = 2;
      break;
    case GifBlockKind::PlainText:
      fixed = 15;
      break;
    case GifBlockKind::Image: {
      if (pos + 10 > m_dataSize) return -1;
      const std::uint8_t packed = m_data[pos + 9];
      const std::int64_t local = (packed & 0x80) != 0 ? 3 * (1 << ((packed & 7) + 1)) : 0;
      fixed = 11 + local;
      break;
    }
  }
  if (pos + fixed > m_dataSize) return -1;
  const std::int32_t chain = ChainLength(pos + fixed);
  if (chain <= 0) return -1;
  const std::int64_t length = fixed + chain;
  if (length > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(length);
}

bool CGifPicture::StepOverBlock() {
  const std::int32_t length = BlockLength();
  if (length <= 0) return false;
  if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_parsePos)) +
          static_cast<std::uint32_t>(length) >
      static_cast<std::uint32_t>(m_dataSize))
    return false;
  m_parsePos += length;
  return true;
}

bool CGifPicture::SkipFrame() {
  if (m_data == nullptr) return false;
  GifBlockKind kind = ClassifyBlock();
  while (kind == GifBlockKind::Application || kind == GifBlockKind::Comment) {
    if (!StepOverBlock()) return false;
    kind = ClassifyBlock();
  }
  if (kind == GifBlockKind::GraphicControl) {
    if (!StepOverBlock()) return false;
    for (;;) {
      kind = ClassifyBlock();
      if (kind == GifBlockKind::Application || kind == GifBlockKind::Comment ||
          kind == GifBlockKind::GraphicControl) {
        if (!StepOverBlock()) return false;
        continue;
      }
      break;
    }
  }
  if (kind != GifBlockKind::Image && kind != GifBlockKind::PlainText) return false;
  return StepOverBlock();
}

std::optional<GifFrameStream> CGifPicture::TakeNextFrame() {
  if (m_data == nullptr) return std::nullopt;
  GifFrameStream frame;
  frame.disposal = 0;
  GifBlockKind kind = ClassifyBlock();
  while (kind == GifBlockKind::Application || kind == GifBlockKind::Comment) {
    if (!StepOverBlock()) return std::nullopt;
    kind = ClassifyBlock();
  }
  if (kind == GifBlockKind::Unrecognised || kind == GifBlockKind::Trailer) return std::nullopt;
  const std::int32_t start = m_parsePos;
  if (BlockLength() <= 0) return std::nullopt;
  if (kind == GifBlockKind::GraphicControl) {
    frame.delay = ReadU16(m_data + start + 4);
    frame.disposal = (m_data[start + 3] >> 2) & 7;
    if (!StepOverBlock()) return std::nullopt;
    for (;;) {
      kind = ClassifyBlock();
      if (kind == GifBlockKind::Application || kind == GifBlockKind::Comment ||
          kind == GifBlockKind::GraphicControl) {
        if (!StepOverBlock()) return std::nullopt;
        continue;
      }
      break;
    }
    if (kind != GifBlockKind::Image && kind != GifBlockKind::PlainText) return std::nullopt;
  } else if (kind != GifBlockKind::Image && kind != GifBlockKind::PlainText) {
    return std::nullopt;  // any other extension cannot open a frame
  }
  const std::int32_t closing = m_parsePos;
  if (kind == GifBlockKind::Image && BlockLength() > 0) {
    frame.left = ReadU16(m_data + closing + 1);
    frame.top = ReadU16(m_data + closing + 3);
    frame.width = ReadU16(m_data + closing + 5);
    frame.height = ReadU16(m_data + closing + 7);
  }
  if (!StepOverBlock()) return std::nullopt;
  const std::size_t frameLength = static_cast<std::size_t>(m_parsePos - start);
  const std::size_t prefix = static_cast<std::size_t>(kHeaderSize + m_globalTableSize);
  frame.bytes.reserve(prefix + frameLength + 1);
  frame.bytes.insert(frame.bytes.end(), m_data, m_data + prefix);
  frame.bytes.insert(frame.bytes.end(), m_data + start, m_data + m_parsePos);
  frame.bytes.push_back(0x3B);
  return frame;
}

// ---- loading

bool CGifPicture::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  ClearPicture();
  if (data == nullptr || size == 0 ||
      size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  m_dataSize = static_cast<std::int32_t>(size);

  if (!HasGifSignature(data, size)) {
    m_picture = CPicture::Load(data, size);
    if (!m_picture) return false;
    const int ppi = platform::ScreenPixelsPerInch();
    m_width = platform::MulDiv(m_picture->HimetricWidth(), ppi, 2540);
    m_height = platform::MulDiv(m_picture->HimetricHeight(), ppi, 2540);
    return PrepareSurface();
  }

  m_isGif = true;
  if (!BeginWalk(data, size)) return false;  // too short for its own header
  // The surface has the logical screen's size: refuse a screen no bitmap may
  // have before decoding any frame for it.
  if (static_cast<std::int64_t>(m_width) * m_height > platform::kMaxBitmapPixels) {
    EndWalk();
    return false;
  }
  int count = 0;
  while (SkipFrame()) ++count;
  if (count == 0) {
    EndWalk();
    return false;
  }
  if (count == 1) {
    EndWalk();
    m_picture = CPicture::Load(data, size);
    if (!m_picture) return false;
    return PrepareSurface();
  }
  RewindWalk();
  while (std::optional<GifFrameStream> stream = TakeNextFrame()) {
    std::unique_ptr<CPicture> picture = CPicture::Load(stream->bytes.data(), stream->bytes.size());
    if (!picture) continue;
    m_frames.push_back(GifFrame{std::move(picture), stream->width, stream->height, stream->left,
                                stream->top, stream->delay, stream->disposal});
  }
  EndWalk();
  if (m_frames.empty()) return false;
  return PrepareSurface();
}

bool CGifPicture::PrepareSurface() {
  SetWindowSize(m_width, m_height);
  std::lock_guard<std::mutex> lock(m_surfaceLock);
  m_surfaceDC.CreateCompatibleDC(nullptr);
  if (!CDC::CreateCompatibleBitmap(m_surfaceBitmap, m_width, m_height)) return false;
  m_surfaceOldBitmap = m_surfaceDC.SelectObject(&m_surfaceBitmap);
  m_hasSurface = true;
  m_background = platform::GetSysColor(platform::COLOR_BTNFACE);
  m_surfaceDC.FillSolidRect({0, 0, m_width, m_height}, platform::GetSysColor(platform::COLOR_MENU));
  m_loaded = true;
  return true;
}

// ---- playback

bool CGifPicture::StartPlayback() {
  if (!m_loaded || m_thread.joinable()) return false;
  if (m_isGif && m_frames.size() > 1) {
    try {
      m_thread = std::thread([this] { PlaybackThreadMain(); });
    } catch (const std::system_error&) {
      return false;  // no thread: the surface keeps its first fill
    }
    return true;
  }
  if (!m_picture) return false;
  bool rendered = false;
  {
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    // A GIF's one image keeps its place inside the logical screen; other
    // pictures fill the control.
    if (m_isGif)
      rendered = m_picture->Render(m_surfaceDC, m_picture->ImageLeft(), m_picture->ImageTop(),
                                   m_picture->PixelWidth(), m_picture->PixelHeight());
    else
      rendered = m_picture->Render(m_surfaceDC, 0, 0, m_width, m_height);
  }
  if (rendered) Invalidate();
  return rendered;
}

void CGifPicture::PlaybackThreadMain() { PlayFrames(); }

void CGifPicture::FillSurface(const CRect& rect, COLORREF color) {
  if (m_hasSurface) m_surfaceDC.FillSolidRect(rect, color);
}

void CGifPicture::PlayFrames() {
  const std::size_t n = m_frames.size();
  {
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    DisposeFrame(m_currentFrame);
  }
  while (!m_exit.load()) {
    const GifFrame& f = m_frames[m_currentFrame];
    if (f.picture) {
      bool rendered = false;
      {
        std::lock_guard<std::mutex> lock(m_surfaceLock);
        if (f.disposal == 3) {
          if (m_hasSave) {  // an earlier save never restored: drop it
            m_saveDC.SelectObject(m_saveOldBitmap);
            m_saveBitmap.DeleteObject();
            m_hasSave = false;
          }
          m_saveDC.CreateCompatibleDC(&m_surfaceDC);
          if (CDC::CreateCompatibleBitmap(m_saveBitmap, f.width, f.height)) {
            m_saveOldBitmap = m_saveDC.SelectObject(&m_saveBitmap);
            m_saveDC.BitBlt(0, 0, f.width, f.height, m_surfaceDC, f.left, f.top);
            m_hasSave = true;
          }
        }
        rendered = f.picture->Render(m_surfaceDC, f.left, f.top, f.width, f.height);
      }
      if (rendered) Invalidate();
      if (m_exit.load()) return;
      const std::uint32_t wait =
          f.delay >= 5 ? static_cast<std::uint32_t>(f.delay) * 10u : 100u;
      m_exitEvent->Wait(wait);
      if (m_exit.load()) return;
      std::lock_guard<std::mutex> lock(m_surfaceLock);
      DisposeFrame(m_currentFrame);
    }
    if (++m_currentFrame == n) {
      m_currentFrame = 0;
      std::lock_guard<std::mutex> lock(m_surfaceLock);
      FillSurface({0, 0, m_width, m_height}, m_background);
    }
  }
}

void CGifPicture::DisposeFrame(std::size_t index) {
  if (index >= m_frames.size()) return;
  const GifFrame& f = m_frames[index];
  if (f.disposal == 2) {
    FillSurface({f.left, f.top, f.left + f.width, f.top + f.height}, m_background);
  } else if (f.disposal == 3 && m_hasSave) {
    if (m_hasSurface) m_surfaceDC.BitBlt(f.left, f.top, f.width, f.height, m_saveDC, 0, 0);
    m_saveDC.SelectObject(m_saveOldBitmap);
    m_saveBitmap.DeleteObject();
    m_hasSave = false;
  }
}

void CGifPicture::StopPlayback() {
  m_exit.store(true);
  m_exitEvent->Set();
  if (m_thread.joinable()) {
    // The thread wakes at once from its delay. Should it ever take longer than
    // the usual 5000 ms grace, it can still be using the frames and the
    // surface, so those are not released before it has really ended.
    m_thread.join();
  }
  m_exitEvent->Reset();
  m_exit.store(false);
}

void CGifPicture::ClearPicture() {
  StopPlayback();
  m_picture.reset();
  m_frames.clear();
  {
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    if (m_hasSurface) {
      m_surfaceDC.SelectObject(m_surfaceOldBitmap);
      m_surfaceBitmap.DeleteObject();
      m_hasSurface = false;
    }
    if (m_hasSave) {
      m_saveDC.SelectObject(m_saveOldBitmap);
      m_saveBitmap.DeleteObject();
      m_hasSave = false;
    }
  }
  m_data = nullptr;
  m_loaded = false;
  m_exit.store(false);
  m_isGif = false;
  m_background = 0xFFFFFF;
  m_globalTableSize = 0;
  m_parsePos = 0;
  m_currentFrame = 0;
  m_dataSize = 0;
}

void CGifPicture::OnPaint(CDC& dc) {
  std::lock_guard<std::mutex> lock(m_surfaceLock);
  if (m_hasSurface) dc.BitBlt(0, 0, m_width, m_height, m_surfaceDC, 0, 0);
}

void CGifPicture::OnDestroy() { StopPlayback(); }

COLORREF CGifPicture::SurfacePixel(int x, int y) {
  std::lock_guard<std::mutex> lock(m_surfaceLock);
  return m_hasSurface ? m_surfaceDC.GetPixel(x, y) : 0;
}
