#pragma once
// A progress bar that paints itself: the filled part as solid colour bands from
// the start edge, the rest in a background colour, optionally a centred
// percentage text. Painting goes through an off-screen surface of the clip box
// (`CMemDCMy`) that is copied to the target once.
//
// Painting reads the public members only. The owner keeps the native range and
// position in step: it sets `m_lower`/`m_upper` and calls `SetRange` with the
// same values, and sets `m_position` and calls `SetPos`; both ask the owner for
// a repaint through the invalidate hook.
//
// UI thread only. Painting reports nothing; it never divides by zero (a bar
// whose upper end equals its lower end shows no fill and no text).
#include <cstdint>
#include <string>

#include "controls/common/ControlWnd.h"
#include "platform/Drawing.h"

// Style bit of a vertical bar (bands from the top down).
constexpr std::uint32_t PBS_VERTICAL = 0x04;

class CGradientProgressCtrl : public CControlWnd {
 public:
  CGradientProgressCtrl();
  ~CGradientProgressCtrl() override;

  // PBM_SETRANGE / PBM_SETPOS: the native control's range and position.
  void SetRange(int lower, int upper);
  void SetPos(int position);
  int GetPos() const { return m_nativePosition; }
  void GetRange(int& lower, int& upper) const {
    lower = m_nativeLower;
    upper = m_nativeUpper;
  }

  void OnPaint(platform::CDC& dc) override;
  // Erases nothing; `OnPaint` covers the area. Always true.
  bool OnEraseBkgnd(platform::CDC* dc) override;

  // Bands and background through a `CMemDCMy` on `dc`; `clientRect` has left
  // and top 0, `filled` is the filled length in pixels.
  void DrawGradient(platform::CDC& dc, const platform::CRect& clientRect, int filled,
                    bool vertical);

  // The arithmetic of a paint, free of drawing, in the bar's own precision.
  // Filled length: (pos - lower) / (upper - lower) x extent in single precision,
  // truncated; 0 when upper == lower.
  static int FilledLength(int lower, int upper, int position, int extent);
  // Number of bands for two colours (1 to 255).
  static int BandCount(platform::COLORREF start, platform::COLORREF end);
  // Colour of band `index` of `count`: band 0 is `start`, then the linear blend
  // towards `end` by index / count.
  static platform::COLORREF BandColor(platform::COLORREF start, platform::COLORREF end, int index,
                                      int count);
  // Start and end (exclusive) of band `index` along an extent of `extent`.
  static void BandBounds(int extent, int count, int index, int& a, int& b);
  // "%3.0f %%" of the percentage; empty when upper == lower.
  static std::wstring PercentText(int lower, int upper, int position);

  std::int32_t m_lower = 0;
  std::int32_t m_upper = 100;
  std::int32_t m_position = 0;
  platform::COLORREF m_startColor = 0x0000FF;
  platform::COLORREF m_endColor = 0xFF0000;
  platform::COLORREF m_backColor;
  platform::COLORREF m_textColor = 0xFFFFFF;
  bool m_showText = false;

 private:
  int m_nativeLower = 0;
  int m_nativeUpper = 100;
  int m_nativePosition = 0;
};

// Off-screen device context for one paint pass: a bitmap of the target's clip
// box, drawn in the target's logical coordinates and copied to the target in
// one plain copy when destroyed.
class CMemDCMy : public platform::CDC {
 public:
  explicit CMemDCMy(platform::CDC* target);
  ~CMemDCMy();
  CMemDCMy(const CMemDCMy&) = delete;
  CMemDCMy& operator=(const CMemDCMy&) = delete;

  platform::CBitmap m_bitmap;
  platform::CBitmap* m_oldBitmap = nullptr;
  platform::CDC* m_pDC = nullptr;
  platform::CRect m_rect;
};
