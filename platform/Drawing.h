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
//
// What needs no system is the same for every backend and lives in
// platform/common/: GetSysColor, MulDiv, Intersection, BitmapSizeAllowed,
// ScreenPixelsPerInch and SetScreenPixelsPerInch (Drawing.cpp), and the
// context's bookkeeping (DrawingContext.cpp): its selection, origins, clip
// box, stretching mode and text attributes, BitBlt, both GetPixel members and
// CreateCompatibleBitmap. A backend provides the rest: the constructors and
// destructors, CBitmap's CreateBitmap, DeleteObject, IsValid, Width, Height,
// Bits and Stride, and CDC's FillSolidRect, StretchBlt and DrawTextLine, with
// the definitions of BitmapBackend and DCBackend, its own state behind the one
// pointer each object carries (an image surface for a bitmap; a device-context
// handle for a context, or nothing).
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Backend state, defined by the backend alone.
struct BitmapBackend;
struct DCBackend;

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

// System colour indices, as the core names them (the Windows values).
constexpr int kColorMenu = 4;
constexpr int kColorBtnFace = 15;
// The desktop's colour for `index`: button face and menu are the usual light
// grey 0xF0F0F0; unknown indices give 0 (black). Any thread.
COLORREF GetSysColor(int index);

// a x b / c with a 64-bit intermediate, rounded to nearest, halves away from
// zero; -1 when c is 0 or the result does not fit 32 bits.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// Pixels per logical inch that pictures are sized for: 96 until a backend's
// window sets it (the Windows window, to the system's density when it is made;
// the Linux backend leaves it at 96 and scales its window for Xft.dpi itself).
// Any thread.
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

// The part of `a` that lies in `b`; the empty rectangle {} when they do not
// overlap.
CRect Intersection(const CRect& a, const CRect& b);

// Whether CreateBitmap may make a width x height surface: both above 0 and no
// more than `kMaxBitmapPixels` pixels.
bool BitmapSizeAllowed(int width, int height);

// A font as the window asks for it. The backend finds the closest installed face,
// and one that covers `language` (e.g. "ko") when `faceName` is missing.
struct CFontSpec {
  std::wstring faceName;
  // Height in device pixels as a LOGFONT gives it: positive for the cell height
  // (ascent plus descent), negative for the character (em) height.
  int height = -12;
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

  // The backend's state, for backend code only (window composition, pictures).
  BitmapBackend* Backend() const { return m_backend.get(); }

 private:
  std::unique_ptr<BitmapBackend> m_backend;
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

  CPoint SetWindowOrg(int x, int y);  // returns the previous origin
  CPoint GetWindowOrg() const { return m_windowOrg; }
  CPoint SetViewportOrg(int x, int y);  // returns the previous origin
  CPoint GetViewportOrg() const { return m_viewportOrg; }
  // Limits drawing to `deviceRect` (device coordinates) from now on.
  void SetClipRect(const CRect& deviceRect);
  // The clip box in logical coordinates: the clip rectangle (or the whole
  // bitmap) intersected with the bitmap. Returns false (and an empty
  // rectangle) when nothing is selected.
  bool GetClipBox(CRect* rect) const;

  // FillRect with a solid brush of `color`; right and bottom edges excluded.
  void FillSolidRect(const CRect& rect, COLORREF color);

  // BitBlt(SRCCOPY): plain pixel copy of width x height from (xSrc, ySrc) of
  // `src` (its logical coordinates) to (x, y) here. `src` may be this context.
  bool BitBlt(int x, int y, int width, int height, const CDC& src, int xSrc, int ySrc);
  // StretchBlt(SRCCOPY): src rectangle scaled into the destination rectangle,
  // by the stretching mode.
  bool StretchBlt(int x, int y, int width, int height, const CDC& src, int xSrc, int ySrc,
                  int srcWidth, int srcHeight);

  // Pixel at logical (x, y); 0 outside or when nothing is selected.
  COLORREF GetPixel(int x, int y) const;

  // SetStretchBltMode: how StretchBlt resamples; returns the previous mode.
  // kStretchColorOnColor (the default) takes the nearest source pixel;
  // kStretchHalftone filters smoothly (for pictures enlarged or reduced).
  int SetStretchBltMode(int mode);

  // Text attributes, as GDI: returns the previous value.
  COLORREF SetTextColor(COLORREF color);
  int SetBkMode(int mode);  // kBkTransparent or kBkOpaque
  void SelectFont(const CFontSpec& font);
  const CFontSpec& GetFont() const { return m_font; }

  // DrawText: one line (kDtSingleLine assumed) of `text` in `rect` (logical),
  // aligned by `format` (kDtLeft/kDtCenter/kDtRight, kDtTop/kDtVCenter/kDtBottom)
  // and clipped to it. Returns what GDI's DrawText does: the text's height in
  // pixels, or with kDtVCenter or kDtBottom the distance from `rect`'s top to
  // the text's bottom; 0 on failure.
  int DrawTextLine(const std::wstring& text, const CRect& rect, unsigned format);

  // The backend's state of this context; null where the backend keeps none.
  DCBackend* Backend() const { return m_backend.get(); }
  // `logical` in device coordinates (for backend code).
  CRect DeviceRect(const CRect& logical) const;
  // The clip rectangle in device coordinates; false when none is set.
  bool GetDeviceClip(CRect& deviceRect) const {
    deviceRect = m_clip;
    return m_hasClip;
  }

 private:
  std::unique_ptr<DCBackend> m_backend;

  CBitmap* m_bitmap = nullptr;
  CPoint m_windowOrg;
  CPoint m_viewportOrg;
  bool m_hasClip = false;
  CRect m_clip;
  COLORREF m_textColor = 0x000000;
  COLORREF m_bkColor = 0xFFFFFF;  // behind opaque text: GDI's default white
  int m_bkMode = 2;               // kBkOpaque
  int m_stretchMode = 3;          // kStretchColorOnColor
  CFontSpec m_font;
};

// SetStretchBltMode values (the Windows values).
constexpr int kStretchColorOnColor = 3;
constexpr int kStretchHalftone = 4;

// SetBkMode values (the Windows values).
constexpr int kBkTransparent = 1;
constexpr int kBkOpaque = 2;

// DrawTextLine format bits (the same values as the Windows DT_ ones).
constexpr unsigned kDtTop = 0x0;
constexpr unsigned kDtLeft = 0x0;
constexpr unsigned kDtCenter = 0x1;
constexpr unsigned kDtRight = 0x2;
constexpr unsigned kDtVCenter = 0x4;
constexpr unsigned kDtBottom = 0x8;
constexpr unsigned kDtSingleLine = 0x20;

}  // namespace platform
