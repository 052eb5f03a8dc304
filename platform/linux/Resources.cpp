// The resources are the files in resources/ (written by resources/generate),
// assembled into read-only data of this object; the lookup table below refers
// to them, so linking the lookup keeps them. The bitmap and the icon are read
// by the shared readers (platform/common/ResourceImages.h); here are only the
// lookup, the copy into a cairo surface and the icon images' PNG decoder.
#include <stb_image.h>

#include <cstring>
#include <limits>

#include "platform/Resources.h"
#include "platform/common/ResourceImages.h"
#include "platform/linux/CairoSurface.h"
#include "platform/linux/IconFile.h"

// Pulls one file's bytes into the object at assembly time between two labels, so its size is the
// distance from `_begin` to `_end`. The "a" flag without "w" makes the section loaded but
// read-only. The closing .popsection returns the assembler to the section the compiler was using;
// without it, what follows would land in this one. The labels are global so the extern
// declarations can reach them, and hidden so they stay inside the linked module.
#define DZ_EMBED(symbol, file)                    \
  asm(".pushsection .rodata." #symbol             \
      ",\"a\"\n"                                  \
      ".balign 16\n"                              \
      ".globl " #symbol                           \
      "_begin\n"                                  \
      ".hidden " #symbol "_begin\n" #symbol       \
      "_begin:\n"                                 \
      ".incbin \"" DZ_RESOURCE_DIR "/" file       \
      "\"\n"                                      \
      ".globl " #symbol                           \
      "_end\n"                                    \
      ".hidden " #symbol "_end\n" #symbol         \
      "_end:\n"                                   \
      ".popsection\n");                           \
  extern "C" const std::uint8_t symbol##_begin[]; \
  extern "C" const std::uint8_t symbol##_end[]

DZ_EMBED(dz_resource_background, "background.bmp");
DZ_EMBED(dz_resource_loading_gif, "loading.gif");
DZ_EMBED(dz_resource_icon, "icon.ico");

namespace platform {

namespace {

struct Entry {
  std::wstring_view type;
  int id;
  const std::uint8_t* begin;
  // One past the last byte, so `end - begin` is the size.
  const std::uint8_t* end;
};

const Entry kResources[] = {
    {kResourceBitmap, IDB_BACKGROUND, dz_resource_background_begin, dz_resource_background_end},
    {kResourceGif, IDR_LOADING_GIF, dz_resource_loading_gif_begin, dz_resource_loading_gif_end},
    {kResourceIcon, IDI_MAINFRAME, dz_resource_icon_begin, dz_resource_icon_end},
};

ResourceBytes Carried(std::wstring_view type, int id) {
  for (const Entry& e : kResources) {
    if (e.type == type && e.id == id) return {e.begin, static_cast<std::size_t>(e.end - e.begin)};
  }
  return {};
}

// An icon image as the icon carries it: a PNG.
bool DecodePngImage(const ResourceBytes& bytes, IconImage& image) {
  if (bytes.size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  int w = 0;
  int h = 0;
  int channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(bytes.data, static_cast<int>(bytes.size), &w, &h, &channels, 4);
  if (pixels == nullptr) return false;
  image.width = w;
  image.height = h;
  image.argb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t k = 0; k < image.argb.size(); ++k) {
    const stbi_uc* px = pixels + 4 * k;
    image.argb[k] = (static_cast<std::uint32_t>(px[3]) << 24) |
                    (static_cast<std::uint32_t>(px[0]) << 16) |
                    (static_cast<std::uint32_t>(px[1]) << 8) | px[2];
  }
  stbi_image_free(pixels);
  return true;
}

}  // namespace

ResourceBytes FindResourceBytes(std::wstring_view type, int id) {
  // Bitmaps and icons only through their loaders, as on every system.
  if (type != kResourceGif) return {};
  return Carried(type, id);
}

bool LoadBitmapResource(int id, CBitmap& bitmap) {
  bitmap.DeleteObject();
  const ResourceBytes file = Carried(kResourceBitmap, id);
  BitmapPixels pixels;
  if (!DecodeBmpFile(file.data, file.size, pixels) ||
      !bitmap.CreateBitmap(pixels.width, pixels.height))
    return false;
  cairo_surface_t* surface = SurfaceOf(bitmap);
  cairo_surface_flush(surface);
  unsigned char* rows = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const auto width = static_cast<std::size_t>(pixels.width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(pixels.height); ++y)
    std::memcpy(rows + y * stride, pixels.rgb.data() + y * width, width * 4);
  cairo_surface_mark_dirty(surface);
  return true;
}

std::vector<IconImage> LoadIconImages(int id) {
  const ResourceBytes file = Carried(kResourceIcon, id);
  return DecodeIconFile(file.data, file.size);
}

std::vector<IconImage> DecodeIconFile(const std::uint8_t* data, std::size_t size) {
  return DecodeIconImages(IconFileImages(data, size), DecodePngImage);
}

}  // namespace platform
