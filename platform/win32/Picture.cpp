// Picture decoding: BMP, PNG and JPEG (by their signatures) through the
// Windows Imaging Component, GIF streams by a decoder of our own (below), all
// into premultiplied 32-bit pixels. A GIF's first image is placed by its
// descriptor and clipped to the logical screen; its transparent index has
// alpha 0.
#include <windows.h>
// clang-format off
#include <objbase.h>
#include <propidl.h>
#include <shlwapi.h>
#include <wincodec.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/Picture.h"
#include "platform/win32/GdiSurface.h"

namespace platform {

namespace {

std::atomic<std::uint64_t> g_decodesStarted{0};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (m_p != nullptr) m_p->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Out() { return &m_p; }
  T* operator->() const { return m_p; }
  T* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// COM for this thread, for as long as the decoding takes.
class ComScope {
 public:
  ComScope() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT m_result;
};

bool HasKnownSignature(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0) return true;
  if (size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') return true;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return true;
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

struct Decoded {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::vector<std::uint32_t> pixels;  // premultiplied 0xAARRGGBB
};

// A frame whose decoder holds more than four bytes a pixel (colour samples of
// 16 bits) costs it twice the memory and the time: it counts twice.
std::int64_t PixelWeight(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
  WICPixelFormatGUID format{};
  ComPtr<IWICComponentInfo> info;
  ComPtr<IWICPixelFormatInfo> pixelInfo;
  UINT bits = 0;
  if (FAILED(frame->GetPixelFormat(&format)) ||
      FAILED(factory->CreateComponentInfo(format, info.Out())) ||
      FAILED(info->QueryInterface(IID_IWICPixelFormatInfo,
                                  reinterpret_cast<void**>(pixelInfo.Out()))) ||
      FAILED(pixelInfo->GetBitsPerPixel(&bits)))
    return 2;  // unknown: the larger cost
  return bits > 32 ? 2 : 1;
}

bool Decode(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels, Decoded& out) {
  if (size > std::numeric_limits<UINT>::max()) return false;
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out())))) {
    return false;
  }
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.Out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size)))) {
    return false;
  }
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.Out()))) {
    return false;
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.Out()))) return false;
  UINT frameWidth = 0;
  UINT frameHeight = 0;
  if (FAILED(frame->GetSize(&frameWidth, &frameHeight)) || frameWidth == 0 || frameHeight == 0)
    return false;

  const int width = static_cast<int>(frameWidth);
  const int height = static_cast<int>(frameHeight);
  if (static_cast<std::int64_t>(width) * height * PixelWeight(factory.Get(), frame.Get()) >
      maxPixels)
    return false;
  out.width = width;
  out.height = height;
  if (width == 0 || height == 0) return true;

  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.Out())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return false;
  }
  g_decodesStarted.fetch_add(1, std::memory_order_relaxed);
  out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const WICRect visible{0, 0, width, height};
  const UINT stride = static_cast<UINT>(width) * 4;
  return SUCCEEDED(converter->CopyPixels(&visible, stride, stride * static_cast<UINT>(height),
                                         reinterpret_cast<BYTE*>(out.pixels.data())));
}

// ---- GIF: the first image, decoded here rather than by WIC, so that only the
// rows the logical screen shows are decoded and a header's claim of a huge
// image costs nothing until its data is there (WIC decodes whole frames).

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Byte(std::uint8_t& out) {
    if (m_pos >= m_size) return false;
    out = m_data[m_pos++];
    return true;
  }
  bool Word(int& out) {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    if (!Byte(lo) || !Byte(hi)) return false;
    out = lo | (hi << 8);
    return true;
  }
  bool Skip(std::size_t count) {
    if (count > m_size - m_pos) return false;
    m_pos += count;
    return true;
  }
  bool SkipSubBlocks() {
    for (;;) {
      std::uint8_t length = 0;
      if (!Byte(length)) return false;
      if (length == 0) return true;
      if (!Skip(length)) return false;
    }
  }
  const std::uint8_t* Here() const { return m_data + m_pos; }
  bool Colours(int count, std::vector<std::uint32_t>& table) {
    table.clear();
    for (int i = 0; i < count; ++i) {
      std::uint8_t r = 0;
      std::uint8_t g = 0;
      std::uint8_t b = 0;
      if (!Byte(r) || !Byte(g) || !Byte(b)) return false;
      table.push_back(0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
    }
    return true;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// The image data's codes, read from its sub-blocks, least significant bit first.
class CodeReader {
 public:
  explicit CodeReader(ByteReader& bytes) : m_bytes(bytes) {}
  bool Code(int size, int& code) {
    while (m_bits < size) {
      if (m_blockLeft == 0) {
        std::uint8_t length = 0;
        if (!m_bytes.Byte(length) || length == 0) return false;
        m_blockLeft = length;
      }
      std::uint8_t byte = 0;
      if (!m_bytes.Byte(byte)) return false;
      --m_blockLeft;
      m_buffer |= static_cast<std::uint32_t>(byte) << m_bits;
      m_bits += 8;
    }
    code = static_cast<int>(m_buffer & ((1u << size) - 1));
    m_buffer >>= size;
    m_bits -= size;
    return true;
  }

 private:
  ByteReader& m_bytes;
  std::uint32_t m_buffer = 0;
  int m_bits = 0;
  int m_blockLeft = 0;
};

// Stored row `r` of an image of `height` rows is shown at row RowOf(r).
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static const int kStart[] = {0, 4, 2, 1};
  static const int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

bool DecodeGif(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels, Decoded& out) {
  ByteReader in(data, size);
  if (!in.Skip(6)) return false;  // "GIF87a" / "GIF89a"
  int screenWidth = 0;
  int screenHeight = 0;
  std::uint8_t flags = 0;
  if (!in.Word(screenWidth) || !in.Word(screenHeight) || !in.Byte(flags) || !in.Skip(2))
    return false;
  std::vector<std::uint32_t> globalColours;
  if ((flags & 0x80) != 0 && !in.Colours(2 << (flags & 7), globalColours)) return false;

  int transparent = -1;
  for (;;) {  // the records before the first image
    std::uint8_t type = 0;
    if (!in.Byte(type)) return false;
    if (type == 0x2C) break;
    if (type != 0x21) return false;  // the trailer, or junk, before any image
    std::uint8_t label = 0;
    if (!in.Byte(label)) return false;
    if (label == 0xF9) {
      std::uint8_t length = 0;
      std::uint8_t packed = 0;
      std::uint8_t index = 0;
      int delay = 0;
      if (!in.Byte(length) || length < 4 || !in.Byte(packed) || !in.Word(delay) ||
          !in.Byte(index) || !in.Skip(length - 4u)) {
        return false;
      }
      transparent = (packed & 1) != 0 ? index : -1;
    }
    if (!in.SkipSubBlocks()) return false;
  }
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::uint8_t imageFlags = 0;
  if (!in.Word(left) || !in.Word(top) || !in.Word(width) || !in.Word(height) ||
      !in.Byte(imageFlags)) {
    return false;
  }
  std::vector<std::uint32_t> localColours;
  if ((imageFlags & 0x80) != 0 && !in.Colours(2 << (imageFlags & 7), localColours)) return false;
  const std::vector<std::uint32_t>& colours =
      (imageFlags & 0x80) != 0 ? localColours : globalColours;
  if (width <= 0 || height <= 0 || colours.empty()) return false;
  const int visibleWidth = std::clamp(screenWidth - left, 0, width);
  const int visibleHeight = std::clamp(screenHeight - top, 0, height);
  if (static_cast<std::int64_t>(visibleWidth) * visibleHeight > maxPixels) return false;
  out.left = left;
  out.top = top;
  out.width = visibleWidth;
  out.height = visibleHeight;
  if (visibleWidth == 0 || visibleHeight == 0) return true;

  std::uint8_t minimumSize = 0;
  if (!in.Byte(minimumSize) || minimumSize < 1 || minimumSize > 11) return false;
  const std::vector<int> order = RowOrder(height, (imageFlags & 0x40) != 0);
  // Visible rows as they come: their indices, and where each one belongs.
  std::vector<std::uint8_t> kept;
  std::vector<int> keptRows;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  std::size_t storedRow = 0;
  int column = 0;
  std::int64_t decoded = 0;
  auto emit = [&](std::uint8_t index) {
    row[static_cast<std::size_t>(column)] = index;
    if (++column < width) return;
    column = 0;
    const int y = order[storedRow++];
    if (y < visibleHeight) {
      kept.insert(kept.end(), row.begin(), row.begin() + visibleWidth);
      keptRows.push_back(y);
    }
  };
  auto done = [&] {
    return keptRows.size() == static_cast<std::size_t>(visibleHeight) || storedRow == order.size();
  };

  g_decodesStarted.fetch_add(1, std::memory_order_relaxed);
  CodeReader codes(in);
  const int clear = 1 << minimumSize;
  const int end = clear + 1;
  int codeSize = minimumSize + 1;
  int next = clear + 2;
  int previous = -1;
  std::uint8_t first = 0;
  std::vector<std::uint16_t> prefix(4096, 0);
  std::vector<std::uint8_t> suffix(4096, 0);
  for (int i = 0; i < clear; ++i)
    suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> stack;
  stack.reserve(4097);
  while (!done()) {
    int code = 0;
    if (!codes.Code(codeSize, code)) return false;  // the data ends before the visible rows
    if (code == clear) {
      codeSize = minimumSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return false;
    const int incoming = code;
    stack.clear();
    if (previous < 0) {
      if (code > clear) return false;
      stack.push_back(static_cast<std::uint8_t>(code));
    } else {
      if (code > next || (code == next && next >= 4096)) return false;
      if (code == next) {
        stack.push_back(first);
        code = previous;
      }
      while (code > clear) {
        stack.push_back(suffix[static_cast<std::size_t>(code)]);
        code = prefix[static_cast<std::size_t>(code)];
      }
      stack.push_back(suffix[static_cast<std::size_t>(code)]);
    }
    first = stack.back();
    if (previous >= 0 && next < 4096) {
      prefix[static_cast<std::size_t>(next)] = static_cast<std::uint16_t>(previous);
      suffix[static_cast<std::size_t>(next)] = first;
      ++next;
      if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    previous = incoming;
    for (auto it = stack.rbegin(); it != stack.rend() && !done(); ++it) {
      if (column == 0 && (decoded += width) > maxPixels) return false;
      emit(*it);
    }
  }
  if (keptRows.size() != static_cast<std::size_t>(visibleHeight)) return false;

  out.pixels.assign(
      static_cast<std::size_t>(visibleWidth) * static_cast<std::size_t>(visibleHeight), 0);
  for (std::size_t i = 0; i < keptRows.size(); ++i) {
    std::uint32_t* target =
        out.pixels.data() + static_cast<std::size_t>(keptRows[i]) * visibleWidth;
    const std::uint8_t* source = kept.data() + i * static_cast<std::size_t>(visibleWidth);
    for (int x = 0; x < visibleWidth; ++x) {
      const int index = source[x];
      // Transparent, and an index past the table, show nothing.
      target[x] =
          index == transparent || index >= static_cast<int>(colours.size()) ? 0 : colours[index];
    }
  }
  return true;
}

}  // namespace

struct PictureBackend {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // premultiplied BGRA words, 0xAARRGGBB
};

CPicture::CPicture() = default;
CPicture::~CPicture() = default;

std::unique_ptr<CPicture> CPicture::Load(const std::uint8_t* data, std::size_t size,
                                         std::int64_t maxPixels) {
  if (data == nullptr || size == 0 || !HasKnownSignature(data, size)) return nullptr;
  maxPixels = std::min(maxPixels, kMaxBitmapPixels);
  const bool gif = data[0] == 'G';
  Decoded decoded;
  if (!(gif ? DecodeGif(data, size, maxPixels, decoded) : Decode(data, size, maxPixels, decoded)))
    return nullptr;
  std::unique_ptr<CPicture> picture(new CPicture());  // private constructor
  picture->m_backend = std::make_unique<PictureBackend>();
  picture->m_backend->width = decoded.width;
  picture->m_backend->height = decoded.height;
  picture->m_backend->pixels = std::move(decoded.pixels);
  picture->m_left = decoded.left;
  picture->m_top = decoded.top;
  const int ppi = ScreenPixelsPerInch();
  picture->m_himetricWidth = MulDiv(decoded.width, 2540, ppi);
  picture->m_himetricHeight = MulDiv(decoded.height, 2540, ppi);
  return picture;
}

std::uint64_t CPicture::DecodesStarted() {
  return g_decodesStarted.load(std::memory_order_relaxed);
}

int CPicture::PixelWidth() const { return m_backend->width; }
int CPicture::PixelHeight() const { return m_backend->height; }

std::uint32_t CPicture::GetArgb(int x, int y) const {
  if (x < 0 || y < 0 || x >= PixelWidth() || y >= PixelHeight()) return 0;
  return m_backend->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(PixelWidth()) +
                           static_cast<std::size_t>(x)];
}

// Blends the picture over the context's bitmap with AlphaBlend, which scales
// and honours per-pixel (premultiplied) alpha.
bool CPicture::Render(CDC& dc, int x, int y, int cx, int cy) const {
  CBitmap* target = dc.GetSelectedBitmap();
  if (target == nullptr || !target->IsValid() || cx <= 0 || cy <= 0) return false;
  if (PixelWidth() == 0 || PixelHeight() == 0) return true;
  CBitmap source;
  if (!source.CreateBitmap(PixelWidth(), PixelHeight())) return false;
  std::memcpy(source.Backend()->bits, m_backend->pixels.data(), m_backend->pixels.size() * 4);
  const CRect d = dc.DeviceRect({x, y, x + cx, y + cy});
  HDC targetDc = dc.Backend()->dc;
  HDC sourceDc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldTarget = ::SelectObject(targetDc, target->Backend()->bitmap);
  HGDIOBJ oldSource = ::SelectObject(sourceDc, source.Backend()->bitmap);
  CRect clip;
  if (dc.GetDeviceClip(clip)) {
    HRGN region = CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
    SelectClipRgn(targetDc, region);
    DeleteObject(region);
  }
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL ok = GdiAlphaBlend(targetDc, d.left, d.top, cx, cy, sourceDc, 0, 0, PixelWidth(),
                                PixelHeight(), blend);
  SelectClipRgn(targetDc, nullptr);
  ::SelectObject(sourceDc, oldSource);
  ::SelectObject(targetDc, oldTarget);
  DeleteDC(sourceDc);
  GdiFlush();
  return ok != 0;
}

}  // namespace platform
