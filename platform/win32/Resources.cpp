// The resources the resource script (resources/DOZizizoz.rc.in) puts into the
// executable. Windows keeps a bitmap without its file header and an icon as a
// group of separate images; the contract hands out whole files, so those two
// are put back together once, into memory that lives as long as the process.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Picture.h"
#include "platform/Resources.h"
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

// Low byte first, as BMP and ICO files store numbers; bits above the sixteenth are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A BMP file: the file header, then the packed DIB of the resource.
std::vector<std::uint8_t> BitmapFile(const ResourceBytes& dib) {
  // Anything shorter could not fill the header copied below.
  if (dib.size < sizeof(BITMAPINFOHEADER)) return {};
  BITMAPINFOHEADER header{};
  std::memcpy(&header, dib.data, sizeof header);
  if (header.biSize < sizeof header || header.biSize > dib.size) return {};
  std::uint32_t colours = header.biClrUsed;
  // A zero biClrUsed means the full palette for the depth: 8 bits per pixel gives 1 << 8 = 256
  // entries.
  if (colours == 0 && header.biBitCount <= 8) colours = 1u << header.biBitCount;
  // With the plain 40-byte header the three colour masks follow it as 12 extra bytes; longer
  // headers hold the masks inside biSize.
  std::uint32_t masks =
      header.biSize == sizeof header && header.biCompression == BI_BITFIELDS ? 12 : 0;
  // Pixel data starts after the headers, masks and palette: a 40-byte header with 256 colours
  // gives 14 + 40 + 0 + 1024 = 1078.
  const std::uint32_t offset = 14 + header.biSize + masks + colours * 4;
  std::vector<std::uint8_t> file;
  file.reserve(14 + dib.size);
  Put16(file, 0x4D42);  // "BM"
  Put32(file, static_cast<std::uint32_t>(14 + dib.size));
  Put32(file, 0);
  Put32(file, offset);
  file.insert(file.end(), dib.data, dib.data + dib.size);
  return file;
}

#pragma pack(push, 2)
// Packing to 2 keeps this at 14 bytes, the stride IconFile walks the group with; default alignment
// would pad it to 16. A file entry is 16 bytes because a 4-byte offset replaces the 2-byte id.
struct GroupIconEntry {  // GRPICONDIRENTRY
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// An ICO file from the icon group and its images.
std::vector<std::uint8_t> IconFile(const ResourceBytes& group) {
  if (group.size < 6) return {};
  WORD count = 0;
  std::memcpy(&count, group.data + 4, 2);
  // The group must hold every entry it announces: three images need 6 + 3 * 14 = 48 bytes.
  if (group.size < 6 + std::size_t{count} * sizeof(GroupIconEntry)) return {};
  std::vector<ResourceBytes> images;
  std::vector<GroupIconEntry> entries(count);
  for (WORD i = 0; i < count; ++i) {
    std::memcpy(&entries[i], group.data + 6 + i * sizeof(GroupIconEntry), sizeof(GroupIconEntry));
    images.push_back(RawResource(RT_ICON, entries[i].id));
    // One missing image gives up the whole icon, so the count written below matches the data.
    if (images.back().empty()) return {};
  }
  std::vector<std::uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, count);
  // Image data begins behind the header and the 16-byte entries, at 6 + 48 = 54 for three images;
  // each image then moves the offset on by its size.
  std::uint32_t offset = 6 + 16u * count;
  for (WORD i = 0; i < count; ++i) {
    const GroupIconEntry& e = entries[i];
    file.push_back(e.width);
    file.push_back(e.height);
    file.push_back(e.colours);
    file.push_back(0);
    Put16(file, e.planes);
    Put16(file, e.bitCount);
    // The size comes from the resource found, not from the entry's own bytes field, so it agrees
    // with what is appended below.
    Put32(file, static_cast<std::uint32_t>(images[i].size));
    Put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size);
  }
  // Same order as the offsets above were handed out in.
  for (const ResourceBytes& image : images)
    file.insert(file.end(), image.data, image.data + image.size);
  return file;
}

// One rebuilt file and the flag that lets it be built once, even when several threads ask
// together.
struct Assembled {
  std::once_flag once;
  std::vector<std::uint8_t> bytes;
};

// Type and id matter only on the call that fills the slot, so a slot must belong to one resource.
// An empty result is kept too and is not tried again.
ResourceBytes Keep(Assembled& slot, std::vector<std::uint8_t> (*make)(const ResourceBytes&),
                   LPCWSTR type, int id) {
  std::call_once(slot.once, [&] { slot.bytes = make(RawResource(type, id)); });
  return {slot.bytes.empty() ? nullptr : slot.bytes.data(), slot.bytes.size()};
}

}  // namespace

ResourceBytes FindResourceBytes(std::wstring_view type, int id) {
  if (type == kResourceGif) return RawResource(L"GIF", id);
  if (type == kResourceBitmap && id == IDB_BACKGROUND) {
    // The id test above ties this slot to a single resource.
    static Assembled background;
    return Keep(background, BitmapFile, RT_BITMAP, id);
  }
  if (type == kResourceIcon && id == IDI_MAINFRAME) {
    static Assembled icon;
    return Keep(icon, IconFile, RT_GROUP_ICON, id);
  }
  return {};
}

bool LoadBitmapResource(int id, CBitmap& bitmap) {
  // The old bitmap goes first, so a missing or undecodable resource leaves none behind.
  bitmap.DeleteObject();
  const ResourceBytes file = FindResourceBytes(kResourceBitmap, id);
  if (file.empty()) return false;
  const auto picture = CPicture::Load(file.data, file.size);
  if (!picture || !bitmap.CreateBitmap(picture->PixelWidth(), picture->PixelHeight())) return false;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Rows are stored top to bottom without gaps; the mask clears the alpha byte.
      bitmap.Backend()
          ->bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.Width()) +
                 static_cast<std::size_t>(x)] = picture->GetArgb(x, y) & 0x00FFFFFFu;
    }
  }
  return true;
}

std::vector<IconImage> LoadIconImages(int id) {
  std::vector<IconImage> images;
  const ResourceBytes file = FindResourceBytes(kResourceIcon, id);
  if (file.size < 6) return images;
  const std::size_t count = file.data[4] | (file.data[5] << 8);
  // Stops at the last entry that lies fully inside the file, whatever the count says.
  for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= file.size; ++i) {
    const std::uint8_t* entry = file.data + 6 + 16 * i;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::memcpy(&size, entry + 8, 4);
    std::memcpy(&offset, entry + 12, 4);
    // Subtracting after the first test avoids the wrap-around that offset + size could have in 32
    // bits.
    if (offset > file.size || size > file.size - offset) continue;
    const auto picture = CPicture::Load(file.data + offset, size);
    if (!picture) continue;
    IconImage image;
    image.width = picture->PixelWidth();
    image.height = picture->PixelHeight();
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        // Premultiplied by the decoder; the icon wants straight alpha.
        const std::uint32_t p = picture->GetArgb(x, y);
        const std::uint32_t a = p >> 24;
        auto channel = [&](int shift) -> std::uint32_t {
          const std::uint32_t c = (p >> shift) & 0xFF;
          // Divides the alpha back out, rounding to nearest: c = 64 with a = 128 gives (16320 +
          // 64) / 128 = 128. Zero alpha would divide by zero, and the cap holds a channel that
          // exceeds its alpha.
          return a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
        };
        image.argb.push_back(a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0));
      }
    }
    images.push_back(std::move(image));
  }
  // Largest first; images of one size keep the icon's order.
  std::stable_sort(images.begin(), images.end(), [](const IconImage& a, const IconImage& b) {
    return a.width * a.height > b.width * b.height;
  });
  return images;
}

}  // namespace platform
