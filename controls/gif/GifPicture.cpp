#include "controls/gif/GifPicture.h"

#include <algorithm>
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

CManualResetEvent::CManualResetEvent() : m_system(platform::CreateSystemEvent()) {}

void CManualResetEvent::Set() {
  if (m_system) {
    m_system->Set();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_set = true;
  }
  m_changed.notify_all();
}

void CManualResetEvent::Reset() {
  if (m_system) {
    m_system->Reset();
    return;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_set = false;
}

bool CManualResetEvent::Wait(std::uint32_t milliseconds) {
  if (m_system) return m_system->Wait(milliseconds);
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

namespace {

constexpr std::int64_t kMaxDecodedPixels = kMaxDecodedBytes / 4;
// What a decoded frame holds besides its pixels (decoder state while it runs,
// the picture and its surface's header), counted as pixels: a stream of tens
// of thousands of 1 x 1 frames must not slip under the budget.
constexpr std::int64_t kFrameOverheadPixels = 1024;

std::int64_t PixelsOf(const CPicture& picture) {
  return static_cast<std::int64_t>(picture.PixelWidth()) * picture.PixelHeight();
}

}  // namespace

bool CGifPicture::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  ClearPicture();
  if (data == nullptr || size == 0 ||
      size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  m_dataSize = static_cast<std::int32_t>(size);

  if (!HasGifSignature(data, size)) {
    // The surface has the still's own size, so the still may take half the
    // budget; the decoder refuses a larger one from its header.
    m_picture = CPicture::Load(data, size, kMaxDecodedPixels / 2);
    if (!m_picture) return false;
    const int ppi = platform::ScreenPixelsPerInch();
    m_width = platform::MulDiv(m_picture->HimetricWidth(), ppi, 2540);
    m_height = platform::MulDiv(m_picture->HimetricHeight(), ppi, 2540);
    if (PixelsOf(*m_picture) + static_cast<std::int64_t>(m_width) * m_height > kMaxDecodedPixels) {
      m_picture.reset();
      return false;
    }
    return PrepareSurface();
  }

  m_isGif = true;
  if (!LoadGif(data, size)) {
    m_picture.reset();
    m_frames.clear();
    return false;
  }
  return PrepareSurface();
}

// The walk and the decodes of a GIF; the surface is left to the caller.
bool CGifPicture::LoadGif(const std::uint8_t* data, std::size_t size) {
  if (m_walk.Begin(data, size) != GifWalkResult::Ok) return false;  // too short for its own header
  m_width = m_walk.ScreenWidth();
  m_height = m_walk.ScreenHeight();
  // The surface has the logical screen's size and comes out of the budget
  // first, before any frame is decoded for it.
  std::int64_t budget = kMaxDecodedPixels - static_cast<std::int64_t>(m_width) * m_height;
  if (budget < 0) {
    m_walk.End();
    return false;
  }
  // Every frame's cost is read from its headers before anything is decoded,
  // so a picture beyond the budget is refused before its first frame costs
  // anything. The walk stops as soon as the sum is past any budget.
  int count = 0;
  std::int64_t claimed = 0;
  GifFrameStream measured;
  while (m_walk.SkipFrame(&measured)) {
    ++count;
    claimed += PixelsToDecode(measured, m_width, m_height) + kFrameOverheadPixels;
    if (claimed - kFrameOverheadPixels > budget) break;
  }
  // One frame goes to the decoder whole, without a frame stream of its own.
  if (count == 0 || claimed - (count == 1 ? kFrameOverheadPixels : 0) > budget) {
    m_walk.End();
    return false;
  }
  if (count == 1) {
    m_walk.End();
    m_picture = CPicture::Load(data, size, budget);
    return m_picture != nullptr;
  }
  m_walk.Rewind();
  while (std::optional<GifFrameStream> stream = m_walk.TakeNextFrame()) {
    // Each frame is charged what its decoder goes through, which is at least
    // what it keeps; a frame that then fails to decode is charged too. The
    // sum was checked above from the same headers.
    const std::int64_t cost = PixelsToDecode(*stream, m_width, m_height);
    if (cost + kFrameOverheadPixels > budget) {  // too much for one picture: the whole load fails
      m_walk.End();
      return false;
    }
    budget -= cost + kFrameOverheadPixels;
    std::unique_ptr<CPicture> picture =
        CPicture::Load(stream->bytes.data(), stream->bytes.size(), cost);
    if (!picture) continue;
    m_frames.push_back(GifFrame{std::move(picture), stream->width, stream->height, stream->left,
                                stream->top, stream->delay, stream->disposal});
  }
  m_walk.End();
  return !m_frames.empty();
}

bool CGifPicture::PrepareSurface() {
  SetWindowSize(m_width, m_height);
  std::lock_guard<std::mutex> lock(m_surfaceLock);
  m_surfaceDC.CreateCompatibleDC(nullptr);
  if (!CDC::CreateCompatibleBitmap(m_surfaceBitmap, m_width, m_height)) return false;
  m_surfaceOldBitmap = m_surfaceDC.SelectObject(&m_surfaceBitmap);
  m_hasSurface = true;
  m_background = platform::GetSysColor(platform::kColorBtnFace);
  m_surfaceDC.FillSolidRect({0, 0, m_width, m_height}, platform::GetSysColor(platform::kColorMenu));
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

void CGifPicture::PlaybackThreadMain() {
  if (m_steps.empty()) {
    PlayFrames();
  } else {
    PlayComposed();
  }
}

void CGifPicture::FillSurface(const CRect& rect, COLORREF color) {
  if (m_hasSurface) m_surfaceDC.FillSolidRect(rect, color);
}

std::uint32_t CGifPicture::WaitOf(const GifFrame& f) {
  return f.delay >= 5 ? static_cast<std::uint32_t>(f.delay) * 10u : 100u;
}

bool CGifPicture::DrawFrame(const GifFrame& f) {
  // Only the part on the screen is saved and drawn: a frame may claim far
  // more than the screen it sits on.
  const CRect visible = VisibleRect(f);
  if (f.disposal == 3) {
    if (m_hasSave) {  // an earlier save never restored: drop it
      m_saveDC.SelectObject(m_saveOldBitmap);
      m_saveBitmap.DeleteObject();
      m_hasSave = false;
    }
    m_saveDC.CreateCompatibleDC(&m_surfaceDC);
    if (CDC::CreateCompatibleBitmap(m_saveBitmap, visible.Width(), visible.Height())) {
      m_saveOldBitmap = m_saveDC.SelectObject(&m_saveBitmap);
      m_saveDC.BitBlt(0, 0, visible.Width(), visible.Height(), m_surfaceDC, visible.left,
                      visible.top);
      m_hasSave = true;
    }
  }
  return f.picture->Render(m_surfaceDC, visible.left, visible.top, visible.Width(),
                           visible.Height());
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
        rendered = DrawFrame(f);
      }
      if (rendered) Invalidate();
      if (m_exit.load()) return;
      m_exitEvent->Wait(WaitOf(f));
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

// The same steps, delays and order as PlayFrames, with the pictures drawn
// before: one call to the owner a frame, and nothing else to do.
void CGifPicture::PlayComposed() {
  while (!m_exit.load()) {
    const ComposedStep& step = m_steps[m_step];
    m_currentFrame = step.frame;
    if (step.picture != kNoPicture) m_show(step.picture);
    if (m_exit.load()) return;
    m_exitEvent->Wait(step.wait);
    if (m_exit.load()) return;
    m_step = m_step + 1 == m_steps.size() ? m_loopStart : m_step + 1;
  }
}

namespace {

// The surface's area a loop composed ahead may copy twice (at four bytes a
// pixel): more than any animation the window shows needs.
constexpr std::int64_t kMaxComposedSurfacePixels = std::int64_t{1} << 20;

}  // namespace

bool CGifPicture::CopySurface(platform::CBitmap& copy) {
  if (!m_hasSurface || !CDC::CreateCompatibleBitmap(copy, m_width, m_height)) return false;
  CDC dc(copy);
  return dc.BitBlt(0, 0, m_width, m_height, m_surfaceDC, 0, 0);
}

bool CGifPicture::SurfaceEquals(const platform::CBitmap& copy) const {
  const std::uint32_t* ours = m_surfaceBitmap.Bits();
  const std::uint32_t* theirs = copy.Bits();
  if (ours == nullptr || theirs == nullptr) return false;
  for (int y = 0; y < m_height; ++y) {
    const auto* a = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const std::uint8_t*>(ours) +
        static_cast<std::ptrdiff_t>(y) * m_surfaceBitmap.Stride());
    const auto* b =
        reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(theirs) +
                                               static_cast<std::ptrdiff_t>(y) * copy.Stride());
    for (int x = 0; x < m_width; ++x) {
      if (((a[x] ^ b[x]) & 0xFFFFFFu) != 0) return false;  // the top byte is unused
    }
  }
  return true;
}

bool CGifPicture::ComposeAhead(std::size_t maxPictures, const std::function<bool()>& keep,
                               std::function<void(std::size_t)> show) {
  if (!m_loaded || !m_isGif || m_frames.size() < 2 || m_thread.joinable() || !keep || !show ||
      static_cast<std::int64_t>(m_width) * m_height > kMaxComposedSurfacePixels) {
    return false;
  }
  // No thread runs yet; the lock is taken around each drawing step all the
  // same, and let go while `keep` reads the surface through OnPaint.
  platform::CBitmap loaded;
  platform::CBitmap firstPass;
  bool ok = true;
  {
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    ok = CopySurface(loaded);
    // As PlayFrames begins: the first frame's disposal before anything is drawn.
    if (ok) DisposeFrame(0);
    ok = ok && CopySurface(firstPass);
  }
  std::vector<ComposedStep> steps;
  std::size_t pictures = 0;
  std::size_t loopStart = 0;
  for (int pass = 0; ok && pass < 2; ++pass) {
    if (pass == 1) {
      std::lock_guard<std::mutex> lock(m_surfaceLock);
      // Every pass starts from the cleared surface: when the first did too,
      // the loop is the first pass over and over.
      if (SurfaceEquals(firstPass)) break;
      loopStart = steps.size();
    }
    for (std::size_t k = 0; ok && k < m_frames.size(); ++k) {
      const GifFrame& f = m_frames[k];
      if (!f.picture) continue;
      ComposedStep step{k, kNoPicture, WaitOf(f)};
      bool rendered = false;
      {
        std::lock_guard<std::mutex> lock(m_surfaceLock);
        rendered = DrawFrame(f);
      }
      if (rendered) {
        if (pictures == maxPictures || !keep()) {
          ok = false;
        } else {
          step.picture = pictures++;
        }
      }
      std::lock_guard<std::mutex> lock(m_surfaceLock);
      DisposeFrame(k);
      steps.push_back(step);
    }
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    FillSurface({0, 0, m_width, m_height}, m_background);
  }
  {
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    if (m_hasSave) {  // a failed pass may stop between a save and its restore
      m_saveDC.SelectObject(m_saveOldBitmap);
      m_saveBitmap.DeleteObject();
      m_hasSave = false;
    }
    if (m_hasSurface && loaded.IsValid()) {
      CDC from(loaded);
      m_surfaceDC.BitBlt(0, 0, m_width, m_height, from, 0, 0);
    }
  }
  if (!ok || steps.empty()) return false;
  m_steps = std::move(steps);
  m_loopStart = loopStart;
  m_step = 0;
  m_show = std::move(show);
  return true;
}

CRect CGifPicture::VisibleRect(const GifFrame& f) const {
  return {f.left, f.top, std::min(f.left + f.width, std::max(f.left, m_width)),
          std::min(f.top + f.height, std::max(f.top, m_height))};
}

void CGifPicture::DisposeFrame(std::size_t index) {
  if (index >= m_frames.size()) return;
  const GifFrame& f = m_frames[index];
  const CRect visible = VisibleRect(f);
  if (f.disposal == 2) {
    FillSurface(visible, m_background);
  } else if (f.disposal == 3 && m_hasSave) {
    if (m_hasSurface)
      m_surfaceDC.BitBlt(visible.left, visible.top, visible.Width(), visible.Height(), m_saveDC, 0,
                         0);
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
  m_steps.clear();
  m_loopStart = 0;
  m_step = 0;
  m_show = nullptr;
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
