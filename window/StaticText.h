#pragma once
// A static text control: one line of left-aligned text in its rectangle, in the
// font the owner sends it. Before painting, the owner picks the text colours on
// the control's device context (OnCtlColor); a null brush means the text is
// drawn straight onto what lies beneath.
//
// UI thread only.
#include <optional>
#include <string>

#include "controls/common/ControlWnd.h"
#include "platform/Drawing.h"

// A solid brush, or the stock null brush that paints nothing.
struct CBrushChoice {
  bool isNull = false;
  platform::COLORREF color = 0;
};

class CStaticText : public CControlWnd {
 public:
  CStaticText() : m_text(L"Static") {}

  void SetWindowText(const std::wstring& text) {
    m_text = text;
    Invalidate();
  }
  const std::wstring& GetWindowText() const { return m_text; }
  // WM_SETFONT.
  void SetFont(const platform::CFontSpec& font, bool redraw) {
    m_font = font;
    if (redraw) Invalidate();
  }
  const std::optional<platform::CFontSpec>& GetFont() const { return m_font; }

  // Paints with the colours already set on `dc` and the background `brush`.
  void Paint(platform::CDC& dc, const CBrushChoice& brush) {
    const platform::CRect client = GetClientRect();
    if (!brush.isNull) dc.FillSolidRect(client, brush.color);
    if (m_font) dc.SelectFont(*m_font);
    dc.DrawTextLine(m_text, client, platform::kDtLeft | platform::kDtTop | platform::kDtSingleLine);
  }
  // Painting goes through the owner, which picks the colours first.
  void OnPaint(platform::CDC&) override {}

 private:
  std::wstring m_text;
  std::optional<platform::CFontSpec> m_font;
};
