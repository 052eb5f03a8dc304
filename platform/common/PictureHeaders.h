#pragma once
// What a PNG's or a BMP's headers claim, held against the bytes before either
// backend's decoder trusts them (`CPicture::Load`, platform/Picture.h). The
// decoders take a chunk's length or a header's size for memory to take, and
// an index for a palette entry to show, before the data could prove them.
// Backend code and its tests only; any thread.
#include <cstddef>
#include <cstdint>

namespace platform {

// The fields of a BMP's headers the checks below read.
struct BmpHeader {
  std::uint32_t pixelOffset = 0;  // of the rows, from the file's start
  std::uint32_t infoSize = 0;     // the second header's: 12 (OS/2 1.x), 40 or more
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows top first
  unsigned bitsPerPixel = 0;
  std::uint32_t compression = 0;  // 0: none
  std::uint32_t coloursUsed = 0;  // 0: all that the bits can tell apart
};

// The headers of a BMP file ("BM", then a second header whose fields lie
// within `size`). False for anything else, `out` then unchanged.
bool ReadBmpHeader(const std::uint8_t* data, std::size_t size, BmpHeader& out);

// False when the bytes are a PNG or a BMP that their decoder must not be
// given, judged from headers and indices without decoding anything:
// - a PNG any of whose chunks (length, type, data and check value) up to the
//   end chunk runs past the end of the bytes, or whose image header claims an
//   empty image or one of more than `maxPixels` pixels;
// - a BMP whose headers run past the end, whose width is not positive, whose
//   height is 0, whose image is of more than `maxPixels` pixels (all in 64
//   bits: -2^31 is no size either way), or whose uncompressed pixels of one,
//   two, four or eight bits hold an index past its palette: past the colours
//   it declares (all the bits can tell apart when it declares none), or past
//   the entries that lie between its headers and its rows, whichever is fewer.
// True for anything else (a JPEG, a GIF, bytes of no known signature): those
// are for the decoder to judge.
bool StillPictureAllowed(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels);

}  // namespace platform
