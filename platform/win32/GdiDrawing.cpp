// Drawing surfaces on GDI: a bitmap is a 32-bit top-down DIB section (so its
// rows can be read directly), a device context is a memory DC. A bitmap is
// selected into a DC only for the length of one operation, since GDI lets a
// bitmap sit in one DC at a time while the core may point two contexts at it.
// Every operation ends with GdiFlush, so the bits are current when read.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/Drawing.h"
#include "platform/win32/GdiSurface.h"

namespace platform {

namespace {

// The bitmap of `bitmap` selected into `dc` for one operation, clipped to the
// device rectangle `clip` when there is one.
class Selection {
 public:
  // Saves the bitmap that was in the DC before. The object must live in a scope that covers the
  // whole GDI call, and its user must test Ok() before drawing.
  Selection(HDC dc, HBITMAP bitmap, const CRect* clip) : m_dc(dc) {
    m_old = ::SelectObject(dc, bitmap);
    if (clip != nullptr) {
      // The region is in device units and leaves out its right and bottom edges. SelectClipRgn
      // works with a copy, so the region can be deleted at once.
      HRGN region = CreateRectRgn(clip->left, clip->top, clip->right, clip->bottom);
      SelectClipRgn(dc, region);
      DeleteObject(region);
    } else {
      SelectClipRgn(dc, nullptr);
    }
  }
  // Undoes the constructor in reverse. Until the old bitmap is back, the drawn one can be neither
  // deleted nor selected into another DC.
  ~Selection() {
    SelectClipRgn(m_dc, nullptr);
    ::SelectObject(m_dc, m_old);
    GdiFlush();
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  bool Ok() const { return m_old != nullptr && m_old != HGDI_ERROR; }

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

}  // namespace

// Deleting the section also frees its pixel memory, so `bits` needs no release of its own and must
// not be used afterwards.
BitmapBackend::~BitmapBackend() {
  if (bitmap != nullptr) ::DeleteObject(bitmap);
}

// A null reference DC gives a memory DC compatible with the screen. It is kept for the life of the
// backend and reused by each operation.
DCBackend::DCBackend() : dc(CreateCompatibleDC(nullptr)) {}
DCBackend::~DCBackend() {
  if (dc != nullptr) DeleteDC(dc);
}

// ---- CBitmap

CBitmap::CBitmap() = default;
CBitmap::~CBitmap() = default;
CBitmap::CBitmap(CBitmap&& other) noexcept = default;
CBitmap& CBitmap::operator=(CBitmap&& other) noexcept = default;

bool CBitmap::CreateBitmap(int width, int height) {
  DeleteObject();
  if (!BitmapSizeAllowed(width, height)) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    return false;
  }
  auto backend = std::make_unique<BitmapBackend>();
  backend->bitmap = bitmap;  // a new DIB section is all zeros (black)
  backend->bits = static_cast<std::uint32_t*>(bits);
  backend->width = width;
  backend->height = height;
  m_backend = std::move(backend);
  return true;
}

void CBitmap::DeleteObject() { m_backend.reset(); }

bool CBitmap::IsValid() const { return m_backend != nullptr; }
int CBitmap::Width() const { return m_backend ? m_backend->width : 0; }
int CBitmap::Height() const { return m_backend ? m_backend->height : 0; }

// The pointer lasts only as long as the current bitmap: CreateBitmap() and DeleteObject() end it.
// The flush completes batched GDI drawing before the caller reads.
const std::uint32_t* CBitmap::Bits() const {
  if (m_backend == nullptr) return nullptr;
  GdiFlush();
  return m_backend->bits;
}
int CBitmap::Stride() const { return m_backend ? m_backend->width * 4 : 0; }

// ---- CDC

CDC::CDC() : m_backend(std::make_unique<DCBackend>()) {}
// Only the address of `target` is kept, so the bitmap must outlive its use through this context.
CDC::CDC(CBitmap& target) : m_backend(std::make_unique<DCBackend>()), m_bitmap(&target) {}
CDC::~CDC() = default;

void CDC::FillSolidRect(const CRect& rect, COLORREF color) {
  if (m_bitmap == nullptr || !m_bitmap->IsValid() || rect.IsRectEmpty()) return;
  const CRect d = DeviceRect(rect);
  // Declared before the brush is made, so the bitmap is released and GDI flushed when the function
  // ends, after the fill.
  Selection selection(m_backend->dc, m_bitmap->Backend()->bitmap, m_hasClip ? &m_clip : nullptr);
  if (!selection.Ok()) return;
  HBRUSH brush = CreateSolidBrush(color);
  const RECT area{d.left, d.top, d.right, d.bottom};
  ::FillRect(m_backend->dc, &area, brush);
  ::DeleteObject(brush);
}

bool CDC::StretchBlt(int x, int y, int width, int height, const CDC& src, int xSrc, int ySrc,
                     int srcWidth, int srcHeight) {
  CBitmap* from = src.m_bitmap;
  if (m_bitmap == nullptr || !m_bitmap->IsValid() || from == nullptr || !from->IsValid() ||
      width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) {
    return false;
  }
  const CRect d = DeviceRect({x, y, x + width, y + height});
  // The source rectangle is moved by the origins of the source context, which may differ from
  // those of the target.
  const CRect s = src.DeviceRect({xSrc, ySrc, xSrc + srcWidth, ySrc + srcHeight});
  HDC target = m_backend->dc;
  Selection selection(target, m_bitmap->Backend()->bitmap, m_hasClip ? &m_clip : nullptr);
  if (!selection.Ok()) return false;
  // One bitmap sits in one DC at a time: a copy within a bitmap uses one DC.
  const bool same = from->Backend() == m_bitmap->Backend();
  HDC source = same ? target : src.m_backend->dc;
  // `source` is a different DC only when the bitmaps differ. Selecting the shared bitmap a second
  // time would fail, because the target DC already holds it.
  HGDIOBJ old = same ? nullptr : ::SelectObject(source, from->Backend()->bitmap);
  // COLORONCOLOR copies the nearest source pixel, as a plain blit does;
  // HALFTONE filters (its brush origin must be set after choosing it).
  ::SetStretchBltMode(target, m_stretchMode == kStretchHalftone ? HALFTONE : COLORONCOLOR);
  if (m_stretchMode == kStretchHalftone) SetBrushOrgEx(target, 0, 0, nullptr);
  const BOOL ok = ::StretchBlt(target, d.left, d.top, d.Width(), d.Height(), source, s.left, s.top,
                               s.Width(), s.Height(), SRCCOPY);
  // Frees the source bitmap for selection into another DC; Selection does the same for the target.
  if (!same) ::SelectObject(source, old);
  return ok != 0;
}

// Returns the text height that DrawTextW reports, or 0 when nothing could be drawn. The font is
// made for this one call and must be selected out before it is deleted.
int CDC::DrawTextLine(const std::wstring& text, const CRect& rect, unsigned format) {
  if (m_bitmap == nullptr || !m_bitmap->IsValid() || rect.IsRectEmpty()) return 0;
  const CRect d = DeviceRect(rect);
  HDC dc = m_backend->dc;
  Selection selection(dc, m_bitmap->Backend()->bitmap, m_hasClip ? &m_clip : nullptr);
  if (!selection.Ok()) return 0;
  const BYTE charset = m_font.language == "ko" ? HANGUL_CHARSET : DEFAULT_CHARSET;
  HFONT font = CreateFontW(m_font.height, 0, 0, 0, m_font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                           FALSE, charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, m_font.faceName.c_str());
  if (font == nullptr) return 0;
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  ::SetTextColor(dc, m_textColor);
  ::SetBkColor(dc, m_bkColor);
  ::SetBkMode(dc, m_bkMode == kBkTransparent ? TRANSPARENT : OPAQUE);
  // DrawTextW takes a writable rectangle and changes it for some formats, such as DT_CALCRECT, so
  // it gets a local one.
  RECT area{d.left, d.top, d.right, d.bottom};
  // The length is passed explicitly. DT_NOPREFIX draws an ampersand as itself instead of
  // underlining the next letter.
  const int height = ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                                 format | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, oldFont);
  ::DeleteObject(font);
  return height;
}

}  // namespace platform
