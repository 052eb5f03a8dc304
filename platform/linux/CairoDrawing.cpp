// Drawing surfaces on cairo image surfaces; text through a FreeType face that
// fontconfig finds (CairoText.h). COLORREF is turned into cairo's channels
// only here.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <utility>

#include "platform/Drawing.h"
#include "platform/common/Text.h"
#include "platform/linux/CairoSurface.h"
#include "platform/linux/CairoText.h"

namespace platform {

namespace {

// COLORREF channels run from 0 to 255 and cairo's from 0.0 to 1.0. The divisor is a double because
// integer division would turn every channel below 255 into 0; 128 becomes about 0.502.
void SetSourceColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, RedOf(c) / 255.0, GreenOf(c) / 255.0, BlueOf(c) / 255.0);
}

// fontconfig is asked for an em. A positive (cell) height is ascent plus
// descent; the em of the face the program asks for is 2048 of its 2724 units
// of that, so a 17-pixel cell gives a 13-pixel em.
int EmPixels(int logfontHeight) {
  // A negative height is already the em, so -13 gives 13 with no scaling.
  if (logfontHeight < 0) return -logfontHeight;
  // Adding half the divisor rounds to nearest: 17 * 2048 + 1362 = 36178, and 36178 / 2724 is 13.
  // Height 0 would give an em of 0, which cairo cannot scale a font to, so the result is at least
  // 1.
  return std::max(1, (logfontHeight * 2048 + 2724 / 2) / 2724);
}

}  // namespace

// ---- CBitmap

CBitmap::CBitmap() = default;
// Defaulted here, where BitmapBackend is complete, so that dropping m_backend also destroys the
// cairo surface.
CBitmap::~CBitmap() = default;
// The surface changes owner and the moved-from bitmap reads as invalid. A CDC that selected the
// old object still points to that object, not to the new one.
CBitmap::CBitmap(CBitmap&& other) noexcept = default;
CBitmap& CBitmap::operator=(CBitmap&& other) noexcept = default;

bool CBitmap::CreateBitmap(int width, int height) {
  DeleteObject();
  if (!BitmapSizeAllowed(width, height)) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  m_backend =
      std::make_unique<BitmapBackend>(s);  // cairo clears new image surfaces to zero (black)
  return true;
}

// Pointers obtained from Bits() dangle after this. A CDC that still has the bitmap selected finds
// no surface and draws nothing.
void CBitmap::DeleteObject() { m_backend.reset(); }

bool CBitmap::IsValid() const { return m_backend != nullptr; }
int CBitmap::Width() const {
  return m_backend ? cairo_image_surface_get_width(m_backend->surface) : 0;
}
int CBitmap::Height() const {
  return m_backend ? cairo_image_surface_get_height(m_backend->surface) : 0;
}

const std::uint32_t* CBitmap::Bits() const {
  if (m_backend == nullptr) return nullptr;
  // Drawing that cairo still holds back must reach the pixel memory before it is read directly.
  cairo_surface_flush(m_backend->surface);
  return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(m_backend->surface));
}
int CBitmap::Stride() const {
  return m_backend ? cairo_image_surface_get_stride(m_backend->surface) : 0;
}

// ---- CDC

CDC::CDC() = default;
// The bitmap is borrowed, so it must outlive its selection here.
CDC::CDC(CBitmap& target) : m_bitmap(&target) {}
CDC::~CDC() = default;

namespace {

// One drawing step on `surface`, limited to the device clip when there is one.
class Painter {
 public:
  Painter(cairo_surface_t* surface, bool hasClip, const CRect& clip) : m_cr(cairo_create(surface)) {
    if (hasClip) {
      // cairo would take a negative width as reaching left; held at 0, an inverted clip lets
      // nothing through.
      cairo_rectangle(m_cr, clip.left, clip.top, std::max(0, clip.Width()),
                      std::max(0, clip.Height()));
      cairo_clip(m_cr);
    }
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
  }
  // This frees the context only; the surface stays with its bitmap.
  ~Painter() { cairo_destroy(m_cr); }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  cairo_t* get() const { return m_cr; }

 private:
  cairo_t* m_cr;
};

}  // namespace

void CDC::FillSolidRect(const CRect& rect, COLORREF color) {
  cairo_surface_t* s = SurfaceOf(*this);
  if (s == nullptr || rect.IsRectEmpty()) return;
  const CRect d = DeviceRect(rect);
  Painter p(s, m_hasClip, m_clip);
  cairo_set_operator(p.get(), CAIRO_OPERATOR_SOURCE);
  SetSourceColor(p.get(), color);
  cairo_rectangle(p.get(), d.left, d.top, d.Width(), d.Height());
  cairo_fill(p.get());
}

bool CDC::StretchBlt(int x, int y, int width, int height, const CDC& src, int xSrc, int ySrc,
                     int srcWidth, int srcHeight) {
  cairo_surface_t* dst = SurfaceOf(*this);
  cairo_surface_t* from = SurfaceOf(src);
  if (dst == nullptr || from == nullptr || width <= 0 || height <= 0 || srcWidth <= 0 ||
      srcHeight <= 0)
    return false;
  const CRect d = DeviceRect({x, y, x + width, y + height});
  // The source rectangle is shifted by the source's own origins; the source's clip plays no part.
  const CRect sr = src.DeviceRect({xSrc, ySrc, xSrc + srcWidth, ySrc + srcHeight});

  cairo_surface_t* source = from;
  cairo_surface_t* copy = nullptr;
  if (from == dst) {
    // Overlapping copies within one surface go through a snapshot.
    copy = cairo_surface_create_similar_image(from, CAIRO_FORMAT_RGB24,
                                              cairo_image_surface_get_width(from),
                                              cairo_image_surface_get_height(from));
    cairo_t* c = cairo_create(copy);
    cairo_set_source_surface(c, from, 0, 0);
    cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
    cairo_paint(c);
    cairo_destroy(c);
    source = copy;
  }
  cairo_surface_flush(source);
  Painter p(dst, m_hasClip, m_clip);
  cairo_set_operator(p.get(), CAIRO_OPERATOR_SOURCE);
  // This narrows the device clip further, so the cairo_paint below fills just the destination
  // rectangle.
  cairo_rectangle(p.get(), d.left, d.top, d.Width(), d.Height());
  cairo_clip(p.get());
  // Translation comes before scaling, so the offset stays in device pixels while what follows is
  // measured in source pixels.
  cairo_translate(p.get(), d.left, d.top);
  if (width != srcWidth || height != srcHeight)
    cairo_scale(p.get(), static_cast<double>(width) / srcWidth,
                static_cast<double>(height) / srcHeight);
  // Puts the source corner on the destination corner. Copying 10 pixels from x 20 onto 20 pixels
  // at x 100, source x 25 lands at 100 + (25 - 20) * 2 = 110.
  cairo_set_source_surface(p.get(), source, -sr.left, -sr.top);
  // Filter and extend belong to the pattern that cairo_set_source_surface has just made, so they
  // must be set after it.
  if (m_stretchMode == kStretchHalftone) {
    // Filtered; the edges repeat outward so no black seeps in at the borders.
    cairo_pattern_set_filter(cairo_get_source(p.get()), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(p.get()), CAIRO_EXTEND_PAD);
  } else {
    // Stretching copies pixels (nearest source pixel), as a plain blit does.
    cairo_pattern_set_filter(cairo_get_source(p.get()), CAIRO_FILTER_NEAREST);
    // Pixels outside the source read as black, as a copy from outside a bitmap does.
    cairo_pattern_set_extend(cairo_get_source(p.get()), CAIRO_EXTEND_NONE);
  }
  cairo_paint(p.get());
  // The painter's pattern holds its own reference, so the snapshot lives until the painter is
  // gone.
  if (copy != nullptr) cairo_surface_destroy(copy);
  cairo_surface_mark_dirty(dst);
  return true;
}

int CDC::DrawTextLine(const std::wstring& text, const CRect& rect, unsigned format) {
  cairo_surface_t* s = SurfaceOf(*this);
  if (s == nullptr || rect.IsRectEmpty()) return 0;
  const CRect d = DeviceRect(rect);
  Painter p(s, m_hasClip, m_clip);
  cairo_t* cr = p.get();
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_rectangle(cr, d.left, d.top, d.Width(), d.Height());
  cairo_clip(cr);

  TextStyle style;
  style.family = ToUtf8(m_font.faceName);
  style.emPixels = static_cast<double>(EmPixels(m_font.height));
  style.bold = m_font.bold;
  style.language = m_font.language;
  const CTextLine line(style, ToUtf8(text));
  const int tw = line.Width();
  const int th = line.Height();
  int x = d.left;
  if (format & kDtCenter)
    x = d.left + (d.Width() - tw) / 2;
  else if (format & kDtRight)
    x = d.right - tw;
  int y = d.top;
  if (format & kDtVCenter)
    y = d.top + (d.Height() - th) / 2;
  else if (format & kDtBottom)
    y = d.bottom - th;

  if (m_bkMode == kBkOpaque) {
    SetSourceColor(cr, m_bkColor);
    cairo_rectangle(cr, x, y, tw, th);
    cairo_fill(cr);
  }
  SetSourceColor(cr, m_textColor);
  line.Draw(cr, x, y);
  return (format & (kDtVCenter | kDtBottom)) != 0 ? y - d.top + th : th;
}

}  // namespace platform
