#pragma once
// What the loading window needs of a child control: its rectangle in the
// parent, visibility, style bits, a repaint request and painting into a device
// context the owner gives.
//
// Contract with the owner:
// - The owner composes frames: for each visible control it sets the context's
//   viewport origin to the control's top-left and its clip to the control's
//   rectangle (device coordinates), so that (0, 0) is the control's top-left,
//   and calls `OnEraseBkgnd` then `OnPaint`.
// - `Invalidate` calls the hook the owner set with `SetInvalidateHook`. It may
//   be called from a control's worker thread, so the hook must be thread-safe
//   (it only posts a wake-up to the UI loop). Set the hook before anything can
//   call it (before loading or starting playback); it is not guarded.
// - Everything else is for the UI thread; `IsWindowVisible` may be read from any.
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/Drawing.h"

class CControlWnd {
 public:
  CControlWnd() = default;
  virtual ~CControlWnd() = default;
  CControlWnd(const CControlWnd&) = delete;
  CControlWnd& operator=(const CControlWnd&) = delete;

  void SetInvalidateHook(std::function<void()> hook) { m_invalidateHook = std::move(hook); }
  // InvalidateRect(NULL, FALSE): asks the owner for a repaint, later, on its thread.
  void Invalidate() const {
    if (m_invalidateHook) m_invalidateHook();
  }

  // Rectangle in the parent's client coordinates.
  void MoveWindow(const platform::CRect& rect) {
    m_rect = rect;
    Invalidate();
  }
  // SetWindowPos(NULL, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE).
  void SetWindowSize(int cx, int cy) {
    m_rect.right = m_rect.left + cx;
    m_rect.bottom = m_rect.top + cy;
  }
  platform::CRect GetWindowRect() const { return m_rect; }
  // Left and top 0.
  platform::CRect GetClientRect() const { return {0, 0, m_rect.Width(), m_rect.Height()}; }

  void ShowWindow(bool show) {
    m_visible.store(show);
    Invalidate();
  }
  bool IsWindowVisible() const { return m_visible.load(); }

  std::uint32_t GetStyle() const { return m_style; }
  void ModifyStyle(std::uint32_t remove, std::uint32_t add) { m_style = (m_style & ~remove) | add; }

  // Paints the whole control at client coordinates into `dc`.
  virtual void OnPaint(platform::CDC& dc) = 0;
  // True when the control erases nothing itself (the owner must not erase either).
  virtual bool OnEraseBkgnd(platform::CDC* dc) {
    static_cast<void>(dc);
    return true;
  }

 private:
  std::function<void()> m_invalidateHook;
  platform::CRect m_rect;
  std::atomic<bool> m_visible{true};
  std::uint32_t m_style = 0;
};
