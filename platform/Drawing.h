#pragma once
// Drawing surfaces for the core: device contexts (`CDC`) and bitmaps (`CBitmap`)
// in memory, filled, copied and written on with the few operations the loading
// window and its controls use.
//
// Contract:
// - A `CBitmap` is an image surface in memory, 24-bit colour (one 32-bit word a
//   pixel, the top byte unused). `CreateBitmap` fails (false) for sizes of 0 or
//   less, for more than `kMaxBitmapPixels` pixels (a picture's header alone must
//   not make us claim gigabytes) or when memory runs out; a failed or empty
//   bitmap draws nothing.
// - A `CDC` draws into the bitmap selected into it. With none selected every
//   drawing call does nothing and returns its failure value.
// - Colours are COLORREF, 0x00BBGGRR (red in the low byte), everywhere.
// - Coordinates are logical: device = logical - window origin + viewport origin.
//   The clip rectangle is kept in device coordinates; `GetClipBox` reports it in
//   logical ones (the whole bitmap when no clip is set).
// - Rectangles exclude their right and bottom edges; a rectangle with
//   right <= left or bottom <= top is empty and draws nothing.
// - Threads: a `CDC` and its bitmap belong to one thread at a time. Surfaces
//   shared between threads are guarded by their owner's lock; nothing here locks.
//   Distinct surfaces may be drawn from different threads at the same time
//   (text drawing is serialised inside, as the font library is not thread-safe).
// - Nothing here throws or reports errors to the user; failures are plain values.
#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;  // NOLINT: cairo's own spelling

namespace platform {

// The largest bitmap or decoded picture, in pixels (8192 x 8192).
inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t{8192} * 8192;

using COLORREF = std::uint32_t;

constexpr COLORREF MakeRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr std::uint8_t RedOf(COLORREF c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GreenOf(COLORREF c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t BlueOf(COLORREF c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }

// System colour indices, as the core names them.
constexpr int COLOR_MENU = 4;
constexpr int COLOR_BTNFACE = 15;
// The desktop's colour for `index`: button face and menu are the usual light
// grey 0xF0F0F0; unknown indices give 0 (black). Any thread.
COLORREF GetSysColor(int index);

// a x b / c with a 64-bit intermediate, rounded to nearest, halves away from
// zero; -1 when c is 0 or the result does not fit 32 bits.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// Pixels per logical inch of the screen, 96 unless the window system says
// otherwise (the window sets it once at start-up). Any thread.
int ScreenPixelsPerInch();
void SetScreenPixelsPerInch(int ppi);

struct CPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const CPoint&, const CPoint&) = default;
};

struct CRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  void SetRect(int l, int t, int r, int b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  friend bool operator==(const CRect&, const CRect&) = default;
};

// A font as the window asks for it; fontconfig finds the closest installed face
// (and one that covers `language`, e.g. "ko", when `faceName` is missing).
struct CFontSpec {
  std::wstring faceName;
  int pixelHeight = 12;  // character (em) height in device pixels, as a negative LOGFONT height
  bool bold = false;
  std::string language;  // BCP 47 tag, "" for no preference
};

class CBitmap {
 public:
  CBitmap();
  ~CBitmap();
  CBitmap(CBitmap&& other) noexcept;
  CBitmap& operator=(CBitmap&& other) noexcept;
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;

  // A new width x height surface, all black. Replaces any earlier surface.
  bool CreateBitmap(int width, int height);
  // Releases the surface; the bitmap is empty again.
  void DeleteObject();

  bool IsValid() const;
  int Width() const;   // 0 when empty
  int Height() const;  // 0 when empty

  // Pixel at (x, y) as COLORREF; 0 outside the bitmap or when empty.
  COLORREF GetPixel(int x, int y) const;
  // Raw rows: 32-bit words 0x00RRGGBB (native-endian), `Stride()` bytes apart.
  // Null / 0 when empty. Valid until the next CreateBitmap/DeleteObject.
  const std::uint32_t* Bits() const;
  int Stride() const;

  // The backend surface, for backend code only (window composition, pictures).
  cairo_surface_t* NativeSurface() const;

 private:
  cairo_surface_t* m_surface = nullptr;
};

class CDC {
 public:
  // Empty device context: nothing selected.
  CDC();
  // A device context drawing into `target` (e.g. the window's composition
  // bitmap). `target` must outlive this object.
  explicit CDC(CBitmap& target);
  ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // A memory device context "compatible" with `other` (null: the screen). All
  // surfaces here are memory, so this resets this context to empty with
  // origins zero and no clip. Always true.
  bool CreateCompatibleDC(const CDC* other);
  // A bitmap of width x height compatible with this context.
  static bool CreateCompatibleBitmap(CBitmap& bitmap, int width, int height);

  // Selects `bitmap` (null: none) and returns the one selected before. The
  // context does not own it; it must outlive the selection.
  CBitmap* SelectObject(CBitmap* bitmap);
  CBitmap* GetSelectedBitmap() const { return m_bitmap; }

  // Memory contexts never print; kept for the off-screen helper's test.
  bool IsPrinting() const { return false; }

  CPoint SetWindowOrg(int x, int y);  // returns the previous origin
  CPoint GetWindowOrg() const { return m_windowOrg; }
  CPoint SetViewportOrg(int x, int y);  // returns the previous origin
  CPoint GetViewportOrg() const { return m_viewportOrg; }
  // Limits drawing to `deviceRect` (device coordinates); `ClearClip` lifts it.
  void SetClipRect(const CRect& deviceRect);
  void ClearClip();
  // The clip box in logical coordinates: the clip rectangle (or the whole
  // bitmap) intersected with the bitmap. Returns false (and an empty
  // rectangle) when nothing is selected.
  bool GetClipBox(CRect* rect) const;

  // FillRect with a solid brush of `color`; right and bottom edges excluded.
  void FillSolidRect(const CRect& rect, COLORREF color);

  // BitBlt(SRCCOPY): plain pixel copy of width x height from (xSrc, ySrc) of
  // `src` (its logical coordinates) to (x, y) here. `src` may be this context.
  bool BitBlt(int x, int y, int width, int height, const CDC& src, int xSrc, int ySrc);
  // StretchBlt(SRCCOPY): src rectangle scaled into the destination rectangle.
  bool StretchBlt(int x, int y, int width, int height, const CDC& src, int xSrc,
                  int ySrc, int srcWidth, int srcHeight);

  // Pixel at logical (x, y); 0 outside or when nothing is selected.
  COLORREF GetPixel(int x, int y) const;

  // Text attributes, as GDI: returns the previous value.
  COLORREF SetTextColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
  int SetBkMode(int mode);  // TRANSPARENT or OPAQUE
  void SelectFont(const CFontSpec& font);
  const CFontSpec& GetFont() const { return m_font; }

  // Draws one line (DT_SINGLELINE assumed) of `text` in `rect` (logical),
  // aligned by `format` (DT_LEFT/DT_CENTER/DT_RIGHT, DT_TOP/DT_VCENTER/DT_BOTTOM)
  // and clipped to it. Returns the text height in pixels, 0 on failure.
  int DrawText(const std::wstring& text, const CRect& rect, unsigned format);

  // The cairo surface of the selected bitmap, for the backend only.
  cairo_surface_t* NativeSurface() const;

 private:
  CRect DeviceRect(const CRect& logical) const;

  CBitmap* m_bitmap = nullptr;
  CPoint m_windowOrg;
  CPoint m_viewportOrg;
  bool m_hasClip = false;
  CRect m_clip;
  COLORREF m_textColor = 0x000000;
  COLORREF m_bkColor = 0xFFFFFF;
  int m_bkMode = 2;  // OPAQUE
  CFontSpec m_font;
};

// SetBkMode values.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// DrawText format bits (the same values as the Windows ones).
constexpr unsigned DT_TOP = 0x0;
constexpr unsigned DT_LEFT = 0x0;
constexpr unsigned DT_CENTER = 0x1;
constexpr unsigned DT_RIGHT = 0x2;
constexpr unsigned DT_VCENTER = 0x4;
constexpr unsigned DT_BOTTOM = 0x8;
constexpr unsigned DT_SINGLELINE = 0x20;

}  // namespace platform
