// Picture decoding: giflib for GIF streams, stb_image for everything else.
// Decoded pixels are kept as a premultiplied ARGB cairo surface.
#include <cairo.h>
#include <gif_lib.h>
#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/Picture.h"

namespace platform {

namespace {

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(length), reader->size - reader->pos);
  if (n > 0) std::memcpy(out, reader->data + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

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

// Reads the records up to the first image; its graphic control extension (the
// last one before it) gives the transparent index.
bool ReadFirstImage(GifFileType* gif, std::vector<GifByteType>& pixels, int& transparent) {
  transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) return false;
      const GifImageDesc& desc = gif->Image;
      if (desc.Width <= 0 || desc.Height <= 0 ||
          static_cast<std::int64_t>(desc.Width) * desc.Height > kMaxBitmapPixels)
        return false;
      pixels.assign(static_cast<std::size_t>(desc.Width) * static_cast<std::size_t>(desc.Height), 0);
      auto row = [&](int y) { return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(desc.Width); };
      if (desc.Interlace) {
        static const int kStart[] = {0, 4, 2, 1};
        static const int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int y = kStart[pass]; y < desc.Height; y += kStep[pass])
            if (DGifGetLine(gif, row(y), desc.Width) != GIF_OK) return false;
      } else {
        for (int y = 0; y < desc.Height; ++y)
          if (DGifGetLine(gif, row(y), desc.Width) != GIF_OK) return false;
      }
      return true;
    } else {
      return false;  // the trailer (or anything else) before any image
    }
  }
}

// The first image of a GIF stream at its own size, its transparent index honoured.
cairo_surface_t* DecodeGif(const std::uint8_t* data, std::size_t size, int& left, int& top) {
  MemoryReader reader{data, size, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
  if (!gif) return nullptr;
  std::vector<GifByteType> indices;
  int transparent = NO_TRANSPARENT_COLOR;
  if (!ReadFirstImage(gif.get(), indices, transparent)) return nullptr;
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr) return nullptr;

  cairo_surface_t* s = NewArgbSurface(desc.Width, desc.Height);
  if (s == nullptr) return nullptr;
  cairo_surface_flush(s);
  unsigned char* bits = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < desc.Height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < desc.Width; ++x) {
      const int index = indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(desc.Width) +
                                static_cast<std::size_t>(x)];
      if (index == transparent || index >= map->ColorCount) {
        row[x] = 0;  // transparent; an index outside the table shows nothing too
        continue;
      }
      const GifColorType& c = map->Colors[index];
      row[x] = Premultiplied(c.Red, c.Green, c.Blue, 255);
    }
  }
  cairo_surface_mark_dirty(s);
  left = desc.Left;
  top = desc.Top;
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

cairo_surface_t* DecodeOther(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  if (!IsBmpPngOrJpeg(data, size)) return nullptr;
  int w = 0;
  int h = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) == 0 || w <= 0 ||
      h <= 0 || static_cast<std::int64_t>(w) * h > kMaxBitmapPixels)
    return nullptr;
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

std::unique_ptr<CPicture> CPicture::Load(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return nullptr;
  std::unique_ptr<CPicture> picture(new CPicture());  // private constructor
  const bool gif = size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
  picture->m_surface = gif ? DecodeGif(data, size, picture->m_left, picture->m_top)
                           : DecodeOther(data, size);
  if (picture->m_surface == nullptr) return nullptr;
  const int ppi = ScreenPixelsPerInch();
  picture->m_himetricWidth = MulDiv(picture->PixelWidth(), 2540, ppi);
  picture->m_himetricHeight = MulDiv(picture->PixelHeight(), 2540, ppi);
  return picture;
}

CPicture::~CPicture() {
  if (m_surface != nullptr) cairo_surface_destroy(m_surface);
}

int CPicture::PixelWidth() const { return cairo_image_surface_get_width(m_surface); }
int CPicture::PixelHeight() const { return cairo_image_surface_get_height(m_surface); }

std::uint32_t CPicture::GetArgb(int x, int y) const {
  if (x < 0 || y < 0 || x >= PixelWidth() || y >= PixelHeight()) return 0;
  const unsigned char* bits = cairo_image_surface_get_data(m_surface);
  const int stride = cairo_image_surface_get_stride(m_surface);
  return reinterpret_cast<const std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(y) * stride)[x];
}

bool CPicture::Render(CDC& dc, int x, int y, int cx, int cy) const {
  cairo_surface_t* target = dc.NativeSurface();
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
    cairo_scale(cr, static_cast<double>(cx) / PixelWidth(), static_cast<double>(cy) / PixelHeight());
  cairo_set_source_surface(cr, m_surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), same ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  return ok;
}

}  // namespace platform
