#pragma once
// The pictures and icons carried as resources, turned from their bytes into
// pixels by the same code for every backend. The bitmap is a DIB, packed as a
// bitmap resource keeps it or behind a BMP file's header; the icon is a
// directory of images, either an ICO file's (each image at an offset) or an
// icon group resource's (each image a resource of its own, found by number).
//
// Contract: every reader stays within the bytes it is given, refuses what it
// does not read (false, or an image or entry left out) and never throws. The
// resources are our own, built in, so the readers serve the formats they use
// (uncompressed DIBs of 1, 4, 8, 24 and 32 bits; icons whose images another
// decoder reads) rather than every form the formats allow. Backend code and
// its tests only; any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Resources.h"

namespace platform {

// A decoded bitmap: width x height words 0x00RRGGBB, rows top first.
struct BitmapPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
};

// A packed DIB: a BITMAPINFOHEADER (or a later, longer header), its colour
// table, then the rows. False (and `out` empty) for any other header, for a
// compressed DIB, for more than `kMaxBitmapPixels` pixels or for rows the
// bytes cut short.
bool DecodeDib(const std::uint8_t* data, std::size_t size, BitmapPixels& out);
// A BMP file: the 14-byte file header ("BM"), then a DIB whose rows start at
// the offset that header gives. False as for DecodeDib, and for an offset
// into the headers or past the end.
bool DecodeBmpFile(const std::uint8_t* data, std::size_t size, BitmapPixels& out);

// The images an ICO file lists, in its order; an entry whose image lies
// outside the file is left out, and a file whose header is no icon's lists
// none.
std::vector<ResourceBytes> IconFileImages(const std::uint8_t* data, std::size_t size);
// The images an icon group resource lists, in its order, each found by
// `image(number)`; a number it does not find is left out.
std::vector<ResourceBytes> IconGroupImages(const std::uint8_t* data, std::size_t size,
                                           const std::function<ResourceBytes(int)>& image);

// One icon image's bytes decoded into `image`; false when they are not one.
using IconImageDecoder = std::function<bool(const ResourceBytes& bytes, IconImage& image)>;
// Each of `images` decoded by `decode` (those it refuses are left out),
// largest first, images of one size in the order given.
std::vector<IconImage> DecodeIconImages(const std::vector<ResourceBytes>& images,
                                        const IconImageDecoder& decode);

// 0xAARRGGBB with premultiplied colour as straight (not premultiplied) colour.
std::uint32_t StraightAlpha(std::uint32_t premultiplied);

}  // namespace platform
