#pragma once
// Writes BMP, PNG and JPEG files for tests and benchmarks: real, decodable
// pictures, and headers that claim more than their data holds. No library:
// the PNG's zlib stream is written here, so the same files come out on every
// platform.
#include <cstdint>
#include <vector>

namespace giftest {

// PNG colour types.
inline constexpr int kPngGrey = 0;
inline constexpr int kPngRgb = 2;
inline constexpr int kPngRgba = 6;

// A valid PNG of `w` x `h` whose every sample byte is `fill`. A picture of
// zeros is packed at about 1000:1 (a 2896 x 2896 one of 16-bit RGBA samples
// takes some 65 KB); any other fill is stored uncompressed, for small ones.
std::vector<std::uint8_t> Png(int w, int h, int bitDepth, int colourType, std::uint8_t fill);

// A PNG whose header claims `w` x `h` (8-bit RGBA) over image data that
// inflates to `zeros` zero bytes, however many the rows need.
std::vector<std::uint8_t> PngOverData(int w, int h, std::uint64_t zeros);

// A 24-bit bottom-up BMP of `w` x `h` in colour 0xRRGGBB; its pixel data is
// left out when `withData` is false (the header still claims it).
std::vector<std::uint8_t> Bmp(int w, int h, std::uint32_t colour, bool withData = true);

// A baseline JPEG's markers up to its frame header, claiming `w` x `h` in
// three components, and no scan.
std::vector<std::uint8_t> JpegHeader(int w, int h);

}  // namespace giftest
