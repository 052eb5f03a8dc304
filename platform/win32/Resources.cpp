// The resources the resource script (resources/DOZizizoz.rc.in) puts into the
// executable. Windows keeps a bitmap as a packed DIB (no file header) and an
// icon as a group resource listing images that are resources of their own;
// the shared readers (platform/common/ResourceImages.h) turn those bytes into
// pixels. Here are only the lookups, the copy into a DIB section and the icon
// images' decoder.
#include <windows.h>

#include <cstring>

#include "platform/Picture.h"
#include "platform/Resources.h"
#include "platform/common/ResourceImages.h"
#include "platform/win32/GdiSurface.h"

namespace platform {
namespace {

// Turns the executable's embedded resources into whole files in memory and decodes them into
// bitmaps and icon images. RawResource hands out a view straight into the loaded module, so
// nothing is copied or freed and an empty view means not found. FindResourceBytes returns GIFs
// that way, while the bitmap and the icon pass through BitmapFile or IconFile, whose result Keep
// stores in a static slot on first use. LoadBitmapResource and LoadIconImages start from
// FindResourceBytes and let CPicture do the decoding, so they read the rebuilt files, not the raw
// resources.
ResourceBytes RawResource(LPCWSTR type, int id) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), SizeofResource(module, found)};
}

// An icon image (a PNG here) through the system's picture decoder, which
// gives premultiplied colour; the icon wants it straight.
bool DecodePictureImage(const ResourceBytes& bytes, IconImage& image) {
  const auto picture = CPicture::Load(bytes.data, bytes.size);
  if (!picture) return false;
  image.width = picture->PixelWidth();
  image.height = picture->PixelHeight();
  image.argb.clear();
  image.argb.reserve(static_cast<std::size_t>(image.width) *
                     static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.argb.push_back(StraightAlpha(picture->GetArgb(x, y)));
  return true;
}

}  // namespace

ResourceBytes FindResourceBytes(std::wstring_view type, int id) {
  // Bitmaps and icons only through their loaders, as on every system.
  if (type == kResourceGif) return RawResource(L"GIF", id);
  return {};
}

bool LoadBitmapResource(int id, CBitmap& bitmap) {
  bitmap.DeleteObject();
  const ResourceBytes dib = RawResource(RT_BITMAP, id);
  BitmapPixels pixels;
  if (!DecodeDib(dib.data, dib.size, pixels) || !bitmap.CreateBitmap(pixels.width, pixels.height))
    return false;
  // The DIB section's rows are top first and one word a pixel, as the pixels'.
  std::memcpy(bitmap.Backend()->bits, pixels.rgb.data(), pixels.rgb.size() * 4);
  return true;
}

std::vector<IconImage> LoadIconImages(int id) {
  const ResourceBytes group = RawResource(RT_GROUP_ICON, id);
  const auto images = IconGroupImages(group.data, group.size,
                                      [](int image) { return RawResource(RT_ICON, image); });
  return DecodeIconImages(images, DecodePictureImage);
}

}  // namespace platform
