#include "controls/gif/GifPicture.h"

#include <chrono>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

using platform::CDC;
using platform::COLORREF;
using platform::CPicture;
using platform::CRect;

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
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return m_set; });
}

// ---- construction

CGifPicture::CGifPicture() : CGifPicture(std::make_unique<CManualResetEvent>()) {}

CGifPicture::CGifPicture(std::unique_ptr<IPlaybackEvent> exitEvent)
    : m_exitEvent(std::move(exitEvent)) {}

CGifPicture::~CGifPicture() { ClearPicture(); }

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
  return LoadGif(data, size);
}

bool CGifPicture::LoadGif(const std::uint8_t* data, std::size_t size) {
  if (m_walk.Begin(data, size) != GifWalkResult::Ok) return false;  // too short for its own header
  m_width = m_walk.ScreenWidth();
  m_height = m_walk.ScreenHeight();
  // The surface has the logical screen's size: refuse a screen no bitmap may
  // have before decoding any frame for it.
  if (static_cast<std::int64_t>(m_width) * m_height > platform::kMaxBitmapPixels) {
    m_walk.End();
    return false;
  }
  int count = 0;
  while (m_walk.SkipFrame()) ++count;
  if (count == 0) {
    m_walk.End();
    return false;
  }
  if (count == 1) {
    m_walk.End();
    m_picture = CPicture::Load(data, size);
    if (!m_picture) return false;
    return PrepareSurface();
  }
  m_walk.Rewind();
  while (std::optional<GifFrameStream> stream = m_walk.TakeNextFrame()) {
    std::unique_ptr<CPicture> picture = CPicture::Load(stream->bytes.data(), stream->bytes.size());
    if (!picture) continue;
    m_frames.push_back(GifFrame{std::move(picture), stream->width, stream->height, stream->left,
                                stream->top, stream->delay, stream->disposal});
  }
  m_walk.End();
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
      const std::uint32_t wait = f.delay >= 5 ? static_cast<std::uint32_t>(f.delay) * 10u : 100u;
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
  m_walk.End();
  m_loaded = false;
  m_exit.store(false);
  m_isGif = false;
  m_background = 0xFFFFFF;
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
