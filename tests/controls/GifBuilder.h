#pragma once
// Writes GIF streams block by block for tests and benchmarks, including
// damaged and unusual ones. Image data is real LZW, so the picture decoder decodes it.
#include <cstdint>
#include <string>
#include <vector>

namespace giftest {

// Colours as 0xRRGGBB.
using Palette = std::vector<std::uint32_t>;

// GIF LZW of `pixels` (each below 2^minCodeSize), without the code-size byte
// and without sub-block framing.
std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& pixels, int minCodeSize);

class GifBuilder {
 public:
  // Header and logical screen descriptor; `global` (2 to 256 entries, a power
  // of two) becomes the global colour table, none when empty.
  GifBuilder(int width, int height, const Palette& global, const char* version = "89a");

  GifBuilder& Application();  // NETSCAPE2.0 loop block
  GifBuilder& Comment(const std::string& text);
  GifBuilder& GraphicControl(int disposal, int delay, int transparentIndex = -1);
  // An image of w x h `pixels` at (left, top); `local` as a local colour table.
  GifBuilder& Image(int left, int top, int w, int h, const std::vector<std::uint8_t>& pixels,
                    const Palette& local = {});
  // A solid image of one colour index.
  GifBuilder& SolidImage(int left, int top, int w, int h, std::uint8_t index,
                         const Palette& local = {});
  GifBuilder& PlainText(const std::string& text);
  GifBuilder& Trailer();
  GifBuilder& Raw(const std::vector<std::uint8_t>& bytes);

  std::size_t Size() const { return m_bytes.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  void PutPalette(const Palette& palette);
  int m_colourBits = 1;
  std::vector<std::uint8_t> m_bytes;
};

// Bits needed for a table of `entries` colours (1 to 8).
int PaletteBits(std::size_t entries);

}  // namespace giftest
