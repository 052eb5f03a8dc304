#pragma once
// A still or animated picture control. `LoadFromMemory` tells a GIF from other
// pictures, cuts an animated GIF into one complete GIF stream per frame (walked
// in place, every read inside the input), decodes every frame once, and
// prepares an off-screen surface of the picture's size. `StartPlayback` then
// either draws the one picture or starts the playback thread,
// which draws frame after frame into the surface with each frame's delay and
// disposal method and asks the owner for a repaint after each frame.
//
// The loop can also be composed ahead of time (`ComposeAhead`): the owner keeps
// a picture of each step, and the thread, at each frame's time and with the
// same delays, only asks the owner to show the step's picture.
//
// Threads: everything public is for the UI thread. The playback thread touches
// the frames, the surface (under `m_surfaceLock`, as does `OnPaint`), the exit
// flag and event, and calls the invalidate hook (see CControlWnd). Everything it
// can touch outlives it: `StopPlayback` waits for it to end, even past its
// 5000 ms grace.
//
// Failure: `LoadFromMemory` returns false and draws nothing; nothing is shown
// or logged.
//
// Memory: a load decodes only what the logical screen shows (each frame is
// clipped to it) and never more than `kMaxDecodedBytes` in all, surface
// included; a picture that needs more loads nothing. A header alone can claim
// gigabytes, so the budget is checked before the first decode, from the sizes
// the headers claim: every frame of an animation, a still and its surface.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "controls/common/ControlWnd.h"
#include "controls/gif/GifWalk.h"
#include "platform/Drawing.h"
#include "platform/Event.h"
#include "platform/Picture.h"

// One decoded frame.
struct GifFrame {
  std::unique_ptr<platform::CPicture> picture;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t delay = 0;     // hundredths of a second, as in the stream
  std::int32_t disposal = 0;  // 0-7
};

// The manual-reset exit event the playback thread waits on between frames:
// the system event's interface, which tests stand in for. Any thread.
using IPlaybackEvent = platform::ISystemEvent;

// The real event: the system's own (platform/Event.h), so that a wait that
// times out costs one system call; a flag under a mutex with a condition
// variable where the system gives none.
class CManualResetEvent final : public IPlaybackEvent {
 public:
  CManualResetEvent();
  void Set() override;
  void Reset() override;
  bool Wait(std::uint32_t milliseconds) override;

 private:
  std::unique_ptr<platform::ISystemEvent> m_system;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_set = false;
};

// Decoded memory of one load: the surface and every decoded picture, at four
// bytes a pixel.
inline constexpr std::int64_t kMaxDecodedBytes = std::int64_t{32} << 20;

class CGifPicture : public CControlWnd {
 public:
  CGifPicture();
  // Playback waits on `exitEvent` (tests pass a fake that records the waits).
  explicit CGifPicture(std::unique_ptr<IPlaybackEvent> exitEvent);
  ~CGifPicture() override;

  // Loads a picture from `size` bytes at `data` (the caller's block; no
  // reference is kept). True when the control holds a picture or at least one
  // frame and its surface is ready. Resizes the control to the picture.
  bool LoadFromMemory(const std::uint8_t* data, std::size_t size);

  // After a successful load: starts the playback thread for a GIF of several
  // frames, or draws the one picture into the surface. False when nothing
  // was started or drawn.
  bool StartPlayback();

  // After a successful load and before StartPlayback: runs the frame loop at
  // once, with no waits, through its first pass and, unless that pass starts
  // from the same surface as every later one, a second (every later pass
  // repeats it). After each frame drawn, while the surface shows it, calls
  // `keep`, which takes the picture (false: it could not); at most
  // `maxPictures` are kept. True when the whole loop was kept: playback then
  // calls `show(picture)` (on the playback thread) where it would draw and ask
  // for a repaint. False leaves playback as it was. Either way the surface is
  // left as the load left it.
  bool ComposeAhead(std::size_t maxPictures, const std::function<bool()>& keep,
                    std::function<void(std::size_t)> show);

  // Ends the playback thread, if any; returns as soon as it has ended.
  void StopPlayback();
  // StopPlayback, then releases what a load produced (keeps the size).
  void ClearPicture();

  // Copies the surface to (0, 0) of `dc`; nothing before a successful load.
  void OnPaint(platform::CDC& dc) override;
  // WM_DESTROY: stops playback.
  void OnDestroy();

  // What a load produced, for the owner and the tests.
  bool IsLoaded() const { return m_loaded; }
  bool IsGif() const { return m_isGif; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  std::size_t FrameCount() const { return m_frames.size(); }
  const GifFrame& Frame(std::size_t index) const { return m_frames[index]; }
  const platform::CPicture* Picture() const { return m_picture.get(); }
  platform::COLORREF Background() const { return m_background; }
  bool IsPlaying() const { return m_thread.joinable(); }
  // Colour of the surface at (x, y), read under the surface lock; 0 without one.
  platform::COLORREF SurfacePixel(int x, int y);

 private:
  bool LoadGif(const std::uint8_t* data, std::size_t size);
  bool PrepareSurface();
  void PlaybackThreadMain();
  void PlayFrames();
  void PlayComposed();
  // Saves what a disposal-3 frame covers, then draws it. Under m_surfaceLock.
  bool DrawFrame(const GifFrame& f);
  bool CopySurface(platform::CBitmap& copy);                // under lock
  bool SurfaceEquals(const platform::CBitmap& copy) const;  // under lock
  static std::uint32_t WaitOf(const GifFrame& f);
  void DisposeFrame(std::size_t index);                                     // under m_surfaceLock
  void FillSurface(const platform::CRect& rect, platform::COLORREF color);  // under lock
  // The part of frame `f` inside the logical screen (what its picture holds).
  platform::CRect VisibleRect(const GifFrame& f) const;

  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  platform::COLORREF m_background = 0xFFFFFF;
  std::size_t m_currentFrame = 0;
  std::int32_t m_dataSize = 0;
  CGifWalk m_walk;  // the input's block walk while a load runs (parse position, colour table)
  bool m_isGif = false;
  std::atomic<bool> m_exit{false};
  bool m_loaded = false;

  std::mutex m_surfaceLock;  // guards the surface between the thread and OnPaint
  platform::CDC m_surfaceDC;
  platform::CBitmap m_surfaceBitmap;
  platform::CBitmap* m_surfaceOldBitmap = nullptr;
  bool m_hasSurface = false;
  platform::CDC m_saveDC;
  platform::CBitmap m_saveBitmap;
  platform::CBitmap* m_saveOldBitmap = nullptr;
  bool m_hasSave = false;

  std::thread m_thread;
  std::unique_ptr<IPlaybackEvent> m_exitEvent;

  std::unique_ptr<platform::CPicture> m_picture;
  std::vector<GifFrame> m_frames;

  // The loop composed ahead (empty when playback draws).
  struct ComposedStep {
    std::size_t frame = 0;
    std::size_t picture = 0;  // kNoPicture: the frame drew nothing new
    std::uint32_t wait = 0;
  };
  static constexpr std::size_t kNoPicture = SIZE_MAX;
  std::vector<ComposedStep> m_steps;
  std::size_t m_loopStart = 0;  // where every pass after the first ones begins
  std::size_t m_step = 0;       // used by the playback thread while it runs
  std::function<void(std::size_t)> m_show;
};
