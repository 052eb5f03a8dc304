/*
 * Paints a progress bar as a run of solid colour bands followed by plain background. `OnPaint`
 * turns range and position into a pixel length, `DrawGradient` lays bands until one ends past that
 * length, and the text goes on top. The static functions do the arithmetic without touching a
 * device context. Fills go through a `CMemDCMy`, whose destructor does the copying, so its scope
 * decides when they reach the target.
 */
#include "controls/progress/GradientProgressCtrl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using platform::CDC;
using platform::COLORREF;
using platform::CRect;

CGradientProgressCtrl::CGradientProgressCtrl()
    : m_backColor(platform::GetSysColor(platform::kColorBtnFace)) {}

CGradientProgressCtrl::~CGradientProgressCtrl() = default;

void CGradientProgressCtrl::SetRange(int lower, int upper) {
  m_nativeLower = lower;
  m_nativeUpper = upper;
  Invalidate();
}

void CGradientProgressCtrl::SetPos(int position) {
  m_nativePosition = position;
  Invalidate();
}

bool CGradientProgressCtrl::OnEraseBkgnd(CDC* dc) {
  static_cast<void>(dc);
  return true;
}

int CGradientProgressCtrl::FilledLength(int lower, int upper, int position, int extent) {
  // Wrapping subtraction, as 32-bit integers do it.
  const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(upper) -
                                              static_cast<std::uint32_t>(lower));
  // The wrapped difference is 0 only for equal ends, so this one test rules out a division by
  // zero.
  if (span == 0) return 0;
  const auto done = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) -
                                              static_cast<std::uint32_t>(lower));
  // Not limited to 0..1. With range 0 to 100 and extent 200, position 25 gives 50 pixels; position
  // 150 gives 300, and `DrawGradient` then paints all its bands and no background.
  const float fraction = static_cast<float>(done) / static_cast<float>(span);
  const float filled = fraction * static_cast<float>(extent);
  // A position far outside the range would overflow the conversion (undefined
  // behaviour); such values are pinned to the integer limits instead.
  if (filled <= -2147483648.0f) return INT32_MIN;
  // 2^31 is exact as a float while INT32_MAX is not, hence the comparison with the value one above
  // it.
  if (filled >= 2147483648.0f) return INT32_MAX;
  return static_cast<int>(filled);
}

int CGradientProgressCtrl::BandCount(COLORREF start, COLORREF end) {
  const int dR = platform::RedOf(end) - platform::RedOf(start);
  const int dG = platform::GreenOf(end) - platform::GreenOf(start);
  const int dB = platform::BlueOf(end) - platform::BlueOf(start);
  // One band per step of the channel that changes most, so neighbouring bands differ by at most 1
  // in a channel.
  if (dR != 0 || dG != 0 || dB != 0) return std::max({std::abs(dR), std::abs(dG), std::abs(dB)});
  // Equal colours still need bands, because the fill advances band by band: two greys of 64 give
  // 64 bands, two blacks 255.
  if (start != 0)
    return std::max({platform::RedOf(start), platform::GreenOf(start), platform::BlueOf(start)});
  return 255;
}

COLORREF CGradientProgressCtrl::BandColor(COLORREF start, COLORREF end, int index, int count) {
  if (index <= 0 || count <= 0) return start;
  auto blend = [index, count](int a, int b) {
    // Multiplying before dividing keeps the fraction: from 0 to 255 over 255 bands, band 1 gets 1,
    // where index / count alone would truncate to 0.
    return static_cast<std::uint8_t>(a + (b - a) * index / count);
  };
  return platform::MakeRgb(blend(platform::RedOf(start), platform::RedOf(end)),
                           blend(platform::GreenOf(start), platform::GreenOf(end)),
                           blend(platform::BlueOf(start), platform::BlueOf(end)));
}

void CGradientProgressCtrl::BandBounds(int extent, int count, int index, int& a, int& b) {
  // A band's end is the same product as the next band's start, so bands meet without gap or
  // overlap. With more bands than pixels some are empty: for 100 pixels and 255 bands, band 0 is 0
  // to 0 and band 2 is 0 to 1.
  const float s = static_cast<float>(extent) / static_cast<float>(count);
  a = static_cast<int>(static_cast<float>(index) * s);
  b = static_cast<int>(static_cast<float>(index + 1) * s);
}

std::wstring CGradientProgressCtrl::PercentText(int lower, int upper, int position) {
  const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(upper) -
                                              static_cast<std::uint32_t>(lower));
  if (span == 0) return {};
  const auto done = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) -
                                              static_cast<std::uint32_t>(lower));
  const float percent =
      static_cast<float>(static_cast<float>(done) * 100.0 / static_cast<float>(span));
  wchar_t text[64] = {};
  // Rounds to a whole number padded to three places, so 1 of 3 reads " 33 %". A position past the
  // upper end reads above 100.
  std::swprintf(text, 64, L"%3.0f %%", static_cast<double>(percent));
  return text;
}

void CGradientProgressCtrl::OnPaint(CDC& dc) {
  const CRect client = GetClientRect();
  if (m_upper == m_lower) {
    // No range, no fraction: the bar shows its background only.
    CMemDCMy mem(&dc);
    mem.FillSolidRect(client, m_backColor);
    return;
  }
  const bool vertical = (GetStyle() & PBS_VERTICAL) != 0;
  const int extent = vertical ? client.bottom : client.right;
  const int filled = FilledLength(m_lower, m_upper, m_position, extent);
  // The bands are on `dc` once this returns, so the text has to be drawn afterwards or they would
  // cover it.
  DrawGradient(dc, client, filled, vertical);
  if (m_showText) {
    const std::wstring text = PercentText(m_lower, m_upper, m_position);
    if (!text.empty()) {
      dc.SetTextColor(m_textColor);
      dc.SetBkMode(platform::kBkTransparent);
      dc.DrawTextLine(text, client,
                      platform::kDtCenter | platform::kDtVCenter | platform::kDtSingleLine);
    }
  }
}

void CGradientProgressCtrl::DrawGradient(CDC& dc, const CRect& clientRect, int filled,
                                         bool vertical) {
  CMemDCMy mem(&dc);
  const int count = BandCount(m_startColor, m_endColor);
  if (count <= 0) return;
  const int extent = vertical ? clientRect.bottom : clientRect.right;
  CRect band;
  for (int i = 0; i < count; ++i) {
    int a = 0;
    int b = 0;
    BandBounds(extent, count, i, a, b);
    if (vertical)
      band.SetRect(0, a, clientRect.right + 1, b);
    else
      band.SetRect(a, 0, b, clientRect.bottom + 1);
    mem.FillSolidRect(band, BandColor(m_startColor, m_endColor, i, count));
    // The band that crosses `filled` keeps its whole width and the background starts at its end:
    // with 2-pixel bands and `filled` 101, band 50 covers 100 to 102.
    if (b > filled) {
      if (vertical)
        band.SetRect(0, b, clientRect.right, clientRect.bottom);
      else
        band.SetRect(b, 0, clientRect.right, clientRect.bottom);
      mem.FillSolidRect(band, m_backColor);
      break;
    }
  }
}

CMemDCMy::CMemDCMy(CDC* target) : m_pDC(target) {
  target->GetClipBox(&m_rect);
  CreateCompatibleDC(target);
  CreateCompatibleBitmap(m_bitmap, m_rect.Width(), m_rect.Height());
  m_oldBitmap = SelectObject(&m_bitmap);
  // Maps the clip box's corner to the bitmap's first pixel: with a box starting at x = 40, a fill
  // at x = 40 lands in column 0.
  SetWindowOrg(m_rect.left, m_rect.top);
}

CMemDCMy::~CMemDCMy() {
  // The copy must run while the bitmap is still selected and the target still exists. The old
  // bitmap goes back afterwards, so `m_bitmap` is not destroyed while selected.
  m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), *this, m_rect.left,
                m_rect.top);
  SelectObject(m_oldBitmap);
}
