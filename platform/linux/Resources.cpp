// The resources are the files in resources/ (written by resources/generate),
// assembled into read-only data of this object; the lookup table below refers
// to them, so linking the lookup keeps them.
#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Picture.h"
#include "platform/Resources.h"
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

// Builds the value byte by byte, so `p` needs no alignment and the host's byte order does not
// matter: 16 01 00 00 gives 0x116. The caller checks that four bytes are there.
std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

ResourceBytes FindResourceBytes(std::wstring_view type, int id) {
  for (const Entry& e : kResources) {
    if (e.type == type && e.id == id) return {e.begin, static_cast<std::size_t>(e.end - e.begin)};
  }
  return {};
}

bool LoadBitmapResource(int id, CBitmap& bitmap) {
  bitmap.DeleteObject();
  const ResourceBytes bytes = FindResourceBytes(kResourceBitmap, id);
  if (bytes.empty()) return false;
  std::unique_ptr<CPicture> picture = CPicture::Load(bytes.data, bytes.size);
  if (!picture || !bitmap.CreateBitmap(picture->PixelWidth(), picture->PixelHeight())) return false;
  CDC dc(bitmap);
  if (!picture->Render(dc, 0, 0, picture->PixelWidth(), picture->PixelHeight())) {
    // Drops a bitmap that was created but could not be drawn, so the caller is not left with a
    // half-made picture.
    bitmap.DeleteObject();
    return false;
  }
  return true;
}

std::vector<IconImage> LoadIconImages(int id) {
  const ResourceBytes bytes = FindResourceBytes(kResourceIcon, id);
  return DecodeIconImages(bytes.data, bytes.size);
}

std::vector<IconImage> DecodeIconImages(const std::uint8_t* data, std::size_t size) {
  std::vector<IconImage> images;
  const ResourceBytes bytes{data, size};
  const std::uint8_t* p = bytes.data;
  // Icon header: two zero bytes, type 1, then the image count at byte 4. The size test must come
  // first because the others read `p`.
  if (bytes.size < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0) return images;
  const std::size_t count = p[4] | (p[5] << 8);
  for (std::size_t i = 0; i < count; ++i) {
    // The header takes 6 bytes and each entry 16, so entry 1 starts at 22. Once an entry does not
    // fit, no later one can.
    const std::size_t entry = 6 + 16 * i;
    if (entry + 16 > bytes.size) break;
    const std::uint32_t length = ReadLe32(p + entry + 8);
    const std::uint32_t offset = ReadLe32(p + entry + 12);
    // Subtracting after the first test keeps the range check from wrapping, and stb_image takes
    // the length as an int. A bad entry is skipped; the others still load.
    if (offset > bytes.size || length > bytes.size - offset ||
        length > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
      continue;
    int w = 0;
    int h = 0;
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(p + offset, static_cast<int>(length), &w, &h, &channels, 4);
    if (pixels == nullptr) continue;  // only PNG images are carried
    IconImage image;
    image.width = w;
    image.height = h;
    image.argb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // Repacks R, G, B, A bytes into one 0xAARRGGBB value: 10 20 30 FF becomes 0xFF102030.
    for (std::size_t k = 0; k < image.argb.size(); ++k) {
      const stbi_uc* px = pixels + 4 * k;
      image.argb[k] = (static_cast<std::uint32_t>(px[3]) << 24) |
                      (static_cast<std::uint32_t>(px[0]) << 16) |
                      (static_cast<std::uint32_t>(px[1]) << 8) | px[2];
    }
    stbi_image_free(pixels);
    images.push_back(std::move(image));
  }
  // Largest area first, with equal sizes kept in directory order. The product is taken in 64 bits
  // because two ints could overflow.
  std::stable_sort(images.begin(), images.end(), [](const IconImage& a, const IconImage& b) {
    return static_cast<std::int64_t>(a.width) * a.height >
           static_cast<std::int64_t>(b.width) * b.height;
  });
  return images;
}

}  // namespace platform
