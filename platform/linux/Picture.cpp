// Picture decoding: GIF streams by the shared decoder (platform/common/GifDecoder.h),
// everything else by stb_image.
// Decoded pixels are kept as a premultiplied ARGB cairo surface.
#include <cairo.h>
#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/Picture.h"
#include "platform/common/GifDecoder.h"
#include "platform/common/PictureHeaders.h"
#include "platform/linux/CairoSurface.h"

namespace platform {

namespace {

std::atomic<std::uint64_t> g_decodesStarted{0};

cairo_surface_t* NewArgbSurface(int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

std::uint32_t Premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  auto mul = [a](std::uint8_t c) { return static_cast<std::uint32_t>((c * a + 127) / 255); };
  return (static_cast<std::uint32_t>(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

// The first image of a GIF stream, by the shared decoder, into a surface of
// its visible size: the decoder holds the visible rows' indices only, and the
// surface is taken once they are all in.
cairo_surface_t* DecodeGif(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels,
                           int& left, int& top) {
  CGifDecoder gif;
  const bool decoded = gif.Decode(data, size, maxPixels) == platform::GifError::None;
  if (gif.StartedDecoding()) g_decodesStarted.fetch_add(1, std::memory_order_relaxed);
  if (!decoded) return nullptr;
  cairo_surface_t* s = NewArgbSurface(gif.Width(), gif.Height());
  if (s == nullptr) return nullptr;
  cairo_surface_flush(s);
  if (gif.Width() > 0 && gif.Height() > 0) {
    gif.WriteArgb(reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s)),
                  static_cast<std::size_t>(cairo_image_surface_get_stride(s)) / 4);
  }
  cairo_surface_mark_dirty(s);
  left = gif.Left();
  top = gif.Top();
  return s;
}

// BMP, PNG and JPEG by their signatures. stb_image knows more formats, some
// without any signature (TGA): arbitrary bytes would pass as such a picture,
// claim millions of pixels from a few bytes and be decoded from nothing.
bool IsBmpPngOrJpeg(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0) return true;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return true;
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::uint32_t ReadU32Be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The bytes a PNG's rows inflate to, filter bytes included, from its header:
// `w` x `h` pixels of `bits` bits, in seven passes when interlaced.
std::uint64_t PngRowBytes(std::uint64_t w, std::uint64_t h, std::uint64_t bits, bool interlaced) {
  auto rows = [bits](std::uint64_t cx, std::uint64_t cy) {
    return cx == 0 || cy == 0 ? 0 : cy * (1 + (cx * bits + 7) / 8);
  };
  if (!interlaced) return rows(w, h);
  static constexpr std::uint64_t kX[] = {0, 4, 0, 2, 0, 1, 0};
  static constexpr std::uint64_t kY[] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr std::uint64_t kDx[] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr std::uint64_t kDy[] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int p = 0; p < 7; ++p)
    total += rows(w > kX[p] ? (w - kX[p] + kDx[p] - 1) / kDx[p] : 0,
                  h > kY[p] ? (h - kY[p] + kDy[p] - 1) / kDy[p] : 0);
  return total;
}

// stb_image inflates a PNG's image data into a buffer that grows for as long
// as the data goes on, whatever the header claims: a 1 x 1 header over 200 KB
// of packed zeros makes it take 200 MB. So the data is first inflated here
// through a small window, and the picture is refused as soon as it holds more
// than the header's rows; the work is bounded by the header. Damage is left to
// the decoder to judge.
bool PngDataFitsItsHeader(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSignature = 8;
  if (size < kSignature + 8 + 13 || data[0] != 0x89 || std::memcmp(data + 1, "PNG", 3) != 0 ||
      std::memcmp(data + kSignature + 4, "IHDR", 4) != 0)
    return true;  // no PNG, or not one for this check to judge
  const std::uint8_t* header = data + kSignature + 8;
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const int colourType = header[9];
  const int channels = colourType <= 6 ? kChannels[colourType] : 0;
  if (channels == 0) return true;
  const std::uint64_t allowed = PngRowBytes(ReadU32Be(header), ReadU32Be(header + 4),
                                            std::uint64_t{header[8]} * channels, header[12] != 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::array<Bytef, 1 << 16> window;
  std::uint64_t produced = 0;
  bool fits = true;
  bool ended = false;
  for (std::size_t at = kSignature; !ended && fits && size - at >= 12;) {
    const std::uint32_t length = ReadU32Be(data + at);
    if (length > size - at - 12) break;
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
      z.next_in = const_cast<Bytef*>(data + at + 8);
      z.avail_in = length;
      while (z.avail_in > 0 && fits && !ended) {
        z.next_out = window.data();
        z.avail_out = static_cast<uInt>(window.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        produced += window.size() - z.avail_out;
        fits = produced <= allowed;
        ended = status != Z_OK;  // the stream's end, or damage
      }
    }
    at += std::size_t{12} + length;
  }
  inflateEnd(&z);
  return fits;
}

// stb_image reads an OS/2 1.x BMP's palette four entries short (none at all
// of two colours) and shows whatever its table held before for the indices
// past them: such an indexed BMP is refused.
bool StbReadsItsPalette(const std::uint8_t* data, std::size_t size) {
  BmpHeader bmp;
  return !ReadBmpHeader(data, size, bmp) || bmp.infoSize != 12 || bmp.bitsPerPixel > 8;
}

cairo_surface_t* DecodeOther(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  if (!IsBmpPngOrJpeg(data, size) || !StillPictureAllowed(data, size, maxPixels) ||
      !StbReadsItsPalette(data, size))
    return nullptr;
  int w = 0;
  int h = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) == 0) return nullptr;
  // A top-down BMP stores its height negated, and stb_image reports it so,
  // though it decodes such a file the right way up.
  const std::int64_t rows = h < 0 ? -static_cast<std::int64_t>(h) : h;
  // 16-bit colour samples cost the decoder twice the memory and the time of
  // 8-bit ones (the inflated rows and its picture, at eight bytes a pixel)
  // before they come down to eight bits: such a picture counts twice.
  const bool wide = channels >= 3 && stbi_is_16_bit_from_memory(data, static_cast<int>(size)) != 0;
  const std::int64_t cost = static_cast<std::int64_t>(w) * rows * (wide ? 2 : 1);
  if (w <= 0 || rows <= 0 || cost > maxPixels || !PngDataFitsItsHeader(data, size)) return nullptr;
  g_decodesStarted.fetch_add(1, std::memory_order_relaxed);
  stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (pixels == nullptr) return nullptr;
  cairo_surface_t* s = NewArgbSurface(w, h);
  if (s != nullptr) {
    cairo_surface_flush(s);
    unsigned char* bits = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(y) * stride);
      const stbi_uc* in = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
      for (int x = 0; x < w; ++x)
        row[x] = Premultiplied(in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]);
    }
    cairo_surface_mark_dirty(s);
  }
  stbi_image_free(pixels);
  return s;
}

}  // namespace

struct PictureBackend {
  explicit PictureBackend(cairo_surface_t* s) : surface(s) {}
  ~PictureBackend() { cairo_surface_destroy(surface); }
  PictureBackend(const PictureBackend&) = delete;
  PictureBackend& operator=(const PictureBackend&) = delete;

  cairo_surface_t* const surface;  // ARGB32, owned, never null
};

CPicture::CPicture() = default;

std::unique_ptr<CPicture> CPicture::Load(const std::uint8_t* data, std::size_t size,
                                         std::int64_t maxPixels) {
  if (data == nullptr || size == 0) return nullptr;
  maxPixels = std::min(maxPixels, kMaxBitmapPixels);
  std::unique_ptr<CPicture> picture(new CPicture());  // private constructor
  const bool gif = size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
  cairo_surface_t* surface = gif ? DecodeGif(data, size, maxPixels, picture->m_left, picture->m_top)
                                 : DecodeOther(data, size, maxPixels);
  if (surface == nullptr) return nullptr;
  picture->m_backend = std::make_unique<PictureBackend>(surface);
  const int ppi = ScreenPixelsPerInch();
  picture->m_himetricWidth = MulDiv(picture->PixelWidth(), 2540, ppi);
  picture->m_himetricHeight = MulDiv(picture->PixelHeight(), 2540, ppi);
  return picture;
}

CPicture::~CPicture() = default;

std::uint64_t CPicture::DecodesStarted() {
  return g_decodesStarted.load(std::memory_order_relaxed);
}

int CPicture::PixelWidth() const { return cairo_image_surface_get_width(m_backend->surface); }
int CPicture::PixelHeight() const { return cairo_image_surface_get_height(m_backend->surface); }

std::uint32_t CPicture::GetArgb(int x, int y) const {
  if (x < 0 || y < 0 || x >= PixelWidth() || y >= PixelHeight()) return 0;
  const unsigned char* bits = cairo_image_surface_get_data(m_backend->surface);
  const int stride = cairo_image_surface_get_stride(m_backend->surface);
  return reinterpret_cast<const std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(y) * stride)[x];
}

bool CPicture::Render(CDC& dc, int x, int y, int cx, int cy) const {
  cairo_surface_t* target = SurfaceOf(dc);
  if (target == nullptr || cx <= 0 || cy <= 0) return false;
  const CPoint org = dc.GetWindowOrg();
  const CPoint view = dc.GetViewportOrg();
  const int dx = x - org.x + view.x;
  const int dy = y - org.y + view.y;
  cairo_t* cr = cairo_create(target);
  CRect clip;
  dc.GetClipBox(&clip);
  cairo_rectangle(cr, clip.left - org.x + view.x, clip.top - org.y + view.y, clip.Width(),
                  clip.Height());
  cairo_clip(cr);
  cairo_rectangle(cr, dx, dy, cx, cy);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  const bool same = cx == PixelWidth() && cy == PixelHeight();
  if (!same)
    cairo_scale(cr, static_cast<double>(cx) / PixelWidth(),
                static_cast<double>(cy) / PixelHeight());
  cairo_set_source_surface(cr, m_backend->surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), same ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  return ok;
}

}  // namespace platform
