#pragma once
// Decoded pictures: one complete GIF stream or a whole BMP, PNG or JPEG
// picture, held as ready pixels and drawn scaled.
//
// Contract:
// - `CPicture::Load` returns null when the bytes are not one decodable picture;
//   it never reads outside [data, data + size) and keeps no reference to them.
//   A PNG or BMP whose headers claim what the bytes do not hold (a chunk
//   running past the end, an index past the palette, a size that is no
//   positive int) is refused from its headers, the same on every backend
//   (platform/common/PictureHeaders.h).
// - A GIF stream yields its first image clipped to the stream's logical screen
//   (an image wholly outside it gives an empty picture, no visible column or
//   no visible row); its position inside the screen is kept (`ImageLeft`,
//   `ImageTop`). Rows outside the screen are decoded only as far as the
//   visible rows need, and no memory is taken for a row before the data has
//   produced it. The transparent colour index of the image's graphic control
//   extension, when flagged, gives fully transparent pixels. Other formats
//   have position 0, 0.
// - The extent is reported in HIMETRIC (hundredths of a millimetre) at the
//   screen's pixels per inch at load time (see `ScreenPixelsPerInch`).
// - A loaded picture is immutable; `Render` may be called from any thread as
//   long as the target context is that thread's (or locked by its owner).
//
// A backend provides every member declared here and not defined inline, and
// the definition of PictureBackend: its decoded pixels behind the one pointer.
// Every backend decodes GIF streams with the one shared `CGifDecoder`
// (platform/common/GifDecoder.h), which keeps the rules above for GIF, so that the
// backends agree pixel for pixel; the other formats are the system's or a
// library's to decode.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Drawing.h"

namespace platform {

struct PictureBackend;  // defined by the backend alone

class CPicture {
 public:
  // Refuses a picture of more than `maxPixels` pixels (never more than
  // `kMaxBitmapPixels`) from its header, before decoding it. For a GIF image
  // the limit also bounds the work: whole rows of the image, in stored order,
  // through the last visible one. A BMP, PNG or JPEG whose decoder holds more
  // than four bytes a pixel (colour samples of 16 bits) counts each pixel
  // twice.
  static std::unique_ptr<CPicture> Load(const std::uint8_t* data, std::size_t size,
                                        std::int64_t maxPixels = kMaxBitmapPixels);

  // How many loads in this process went past the header into decoding pixels
  // (any thread). A picture refused from its header never adds to it.
  static std::uint64_t DecodesStarted();

  ~CPicture();
  CPicture(const CPicture&) = delete;
  CPicture& operator=(const CPicture&) = delete;

  int PixelWidth() const;
  int PixelHeight() const;
  int ImageLeft() const { return m_left; }
  int ImageTop() const { return m_top; }
  // IPicture::get_Width / get_Height.
  std::int32_t HimetricWidth() const { return m_himetricWidth; }
  std::int32_t HimetricHeight() const { return m_himetricHeight; }

  // Draws the whole picture scaled into (x, y, cx, cy) of `dc` (logical),
  // blending transparent pixels over what is there. False when nothing is
  // selected into `dc` or the rectangle is empty.
  bool Render(CDC& dc, int x, int y, int cx, int cy) const;

  // Pixel of the decoded image as 0xAARRGGBB (premultiplied alpha); 0 outside.
  std::uint32_t GetArgb(int x, int y) const;

 private:
  CPicture();

  std::unique_ptr<PictureBackend> m_backend;
  int m_left = 0;
  int m_top = 0;
  std::int32_t m_himetricWidth = 0;
  std::int32_t m_himetricHeight = 0;
};

}  // namespace platform
