// The drawing context's bookkeeping, the same for every backend: which bitmap
// is selected, the two origins and the clip, the stretching mode and the text
// attributes. Drawing itself (fills, copies, text) is the backend's.
#include <utility>

#include "platform/Drawing.h"

namespace platform {

COLORREF CBitmap::GetPixel(int x, int y) const {
  if (!IsValid() || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  const std::uint32_t word =
      Bits()[static_cast<std::size_t>(y) * static_cast<std::size_t>(Stride() / 4) +
             static_cast<std::size_t>(x)];
  return MakeRgb(static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                 static_cast<std::uint8_t>(word));
}

bool CDC::CreateCompatibleDC(const CDC* other) {
  static_cast<void>(other);
  m_bitmap = nullptr;
  m_windowOrg = {};
  m_viewportOrg = {};
  m_hasClip = false;
  m_clip = {};
  return true;
}

bool CDC::CreateCompatibleBitmap(CBitmap& bitmap, int width, int height) {
  return bitmap.CreateBitmap(width, height);
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) { return std::exchange(m_bitmap, bitmap); }

CPoint CDC::SetWindowOrg(int x, int y) { return std::exchange(m_windowOrg, CPoint{x, y}); }
CPoint CDC::SetViewportOrg(int x, int y) { return std::exchange(m_viewportOrg, CPoint{x, y}); }

void CDC::SetClipRect(const CRect& deviceRect) {
  m_hasClip = true;
  m_clip = deviceRect;
}

CRect CDC::DeviceRect(const CRect& r) const {
  const int dx = m_viewportOrg.x - m_windowOrg.x;
  const int dy = m_viewportOrg.y - m_windowOrg.y;
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

bool CDC::GetClipBox(CRect* rect) const {
  *rect = {};
  if (m_bitmap == nullptr || !m_bitmap->IsValid()) return false;
  CRect device{0, 0, m_bitmap->Width(), m_bitmap->Height()};
  if (m_hasClip) device = Intersection(device, m_clip);
  const int dx = m_viewportOrg.x - m_windowOrg.x;
  const int dy = m_viewportOrg.y - m_windowOrg.y;
  if (!device.IsRectEmpty())
    *rect = {device.left - dx, device.top - dy, device.right - dx, device.bottom - dy};
  return true;
}

bool CDC::BitBlt(int x, int y, int width, int height, const CDC& src, int xSrc, int ySrc) {
  return StretchBlt(x, y, width, height, src, xSrc, ySrc, width, height);
}

int CDC::SetStretchBltMode(int mode) {
  const int previous = m_stretchMode;
  if (mode == kStretchColorOnColor || mode == kStretchHalftone) m_stretchMode = mode;
  return previous;
}

COLORREF CDC::GetPixel(int x, int y) const {
  if (m_bitmap == nullptr) return 0;
  const CRect d = DeviceRect({x, y, x + 1, y + 1});
  return m_bitmap->GetPixel(d.left, d.top);
}

COLORREF CDC::SetTextColor(COLORREF color) { return std::exchange(m_textColor, color); }
int CDC::SetBkMode(int mode) { return std::exchange(m_bkMode, mode); }
void CDC::SelectFont(const CFontSpec& font) { m_font = font; }

}  // namespace platform
