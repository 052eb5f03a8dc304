#pragma once
// The first image of a GIF stream, decoded into colour indices and coloured
// into premultiplied 0xAARRGGBB pixels: the one GIF decoder of every backend
// (`CPicture::Load` hands it GIF streams). Plain C++ with no system call,
// built into every backend and fuzzed on Linux. Not shared between threads;
// one decoder per load.
//
// - The image is placed by its descriptor and clipped to the stream's logical
//   screen; an image wholly outside the screen is an empty image (no
//   visible column or no visible row), decoded from nothing.
// - Only the visible rows are kept, as the data yields them: nothing is held
//   for a row before the data has produced it, and decoding stops once the
//   last visible row is in, so a descriptor's claim of 65535 x 65535 pixels
//   costs nothing until its data is there.
// - The transparent index of the graphic control extension before the image
//   (the last one), when flagged, gives alpha 0; so does an index past the
//   colour table. Every other pixel is opaque.
// - Damage is judged as far as the visible rows need the data: a code past
//   the table, an end code or the data's end before the last visible row
//   fails the decode; what follows the last code needed is not read.
// - Nothing outside [data, data + size) is read and no reference to it is kept.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Why a stream does not hold one decodable image.
enum class GifError {
  None,
  Truncated,     // the stream ends inside a record before the image's data
  NoImage,       // the trailer or junk comes before any image, or it has no pixels
  BadExtension,  // a graphic control extension too short for its fields
  NoColours,     // the image has no colour table, nor the screen one
  TooLarge,      // more pixels than allowed, visible or decoded
  BadCodeSize,   // an LZW code size past a byte's indices
  BadCode,       // a code past the table
  DataEnded,     // the image's data (or an end code) comes before its last visible row
};

class CGifDecoder {
 public:
  // Decodes the first image of the GIF stream in [data, data + size). Refuses
  // from the header, before decoding, an image of more than `maxPixels`
  // visible pixels; then fails once more than `maxPixels` pixels of whole
  // rows (in stored order, through the last visible one) would be decoded.
  // GifError::None for a stream that holds one decodable image; otherwise
  // why not, and the decoder then holds nothing.
  GifError Decode(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels);

  // Whether the last Decode went past the header into decoding pixels
  // (whatever it returned). An image refused from its header, or an empty
  // one, never does.
  bool StartedDecoding() const { return m_startedDecoding; }

  // The decoded image's place inside the logical screen and its visible size.
  int Left() const { return m_left; }
  int Top() const { return m_top; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Writes the decoded image's Height() rows of Width() pixels, premultiplied
  // 0xAARRGGBB, row y at `pixels + y * stride` (`stride` >= Width(), in
  // pixels).
  void WriteArgb(std::uint32_t* pixels, std::size_t stride) const;

 private:
  GifError DecodeFirstImage(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels);

  int m_left = 0;
  int m_top = 0;
  int m_width = 0;
  int m_height = 0;
  bool m_startedDecoding = false;
  int m_transparent = -1;
  std::vector<std::uint32_t> m_colours;  // opaque 0xFFRRGGBB
  std::vector<std::uint8_t> m_kept;      // the visible rows' indices, as they came
  std::vector<int> m_keptRows;           // where each kept row belongs
};

}  // namespace platform
