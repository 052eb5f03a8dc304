// Picture decoding: BMP, PNG and JPEG (by their signatures) through the
// Windows Imaging Component, GIF streams by the shared decoder
// (platform/common/GifDecoder.h), all into premultiplied 32-bit pixels. A GIF's first
// image is placed by its descriptor and clipped to the logical screen; its
// transparent index has alpha 0.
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
#include "platform/common/GifDecoder.h"
#include "platform/common/PictureHeaders.h"
#include "platform/win32/GdiSurface.h"

namespace platform {

namespace {

std::atomic<std::uint64_t> g_decodesStarted{0};

// Owns one COM reference and releases it on destruction. Out() hands out the raw slot without
// releasing what it holds, so use it only while the pointer is empty.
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
  // A thread that already runs in another COM mode makes this fail, yet COM remains usable there.
  // So the failure is only remembered, and the destructor balances nothing but a successful call.
  ComScope() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT m_result;
};

// Tests the size before reading each prefix, so short input is simply unknown. Load() relies on
// this check to keep data of other kinds away from the decoders.
bool HasKnownSignature(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0) return true;
  if (size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') return true;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return true;
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Decode() leaves `left` and `top` at 0; DecodeGif() sets them. With a zero width or height,
// `pixels` stays empty.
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

  // Weighed unsigned, in 64 bits, before either side is taken as an int: a
  // side of 2^31 or more is no int, and within the budget both sides are.
  const auto weight = static_cast<std::uint64_t>(PixelWeight(factory.Get(), frame.Get()));
  const std::uint64_t budget = maxPixels > 0 ? static_cast<std::uint64_t>(maxPixels) : 0;
  if (std::uint64_t{frameWidth} * frameHeight > budget / weight) return false;
  const int width = static_cast<int>(frameWidth);
  const int height = static_cast<int>(frameHeight);
  out.width = width;
  out.height = height;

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

// A GIF's first image, by the shared decoder (WIC decodes whole frames; this
// one only the rows the logical screen shows, and a header's claim of a huge
// image costs nothing until its data is there).
bool DecodeGif(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels, Decoded& out) {
  CGifDecoder gif;
  const bool decoded = gif.Decode(data, size, maxPixels) == platform::GifError::None;
  if (gif.StartedDecoding()) g_decodesStarted.fetch_add(1, std::memory_order_relaxed);
  if (!decoded) return false;
  out.left = gif.Left();
  out.top = gif.Top();
  out.width = gif.Width();
  out.height = gif.Height();
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  gif.WriteArgb(out.pixels.data(), static_cast<std::size_t>(out.width));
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
  if (!gif && !StillPictureAllowed(data, size, maxPixels)) return nullptr;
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

// Outside the picture the result is 0, fully transparent. An empty picture has no valid
// coordinates, so its empty vector is never indexed.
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
  // An empty picture has nothing to draw, which counts as success.
  if (PixelWidth() == 0 || PixelHeight() == 0) return true;
  CBitmap source;
  if (!source.CreateBitmap(PixelWidth(), PixelHeight())) return false;
  // One copy is enough because both sides are top-down 32-bit rows without padding. The alpha byte
  // goes along for the blend.
  std::memcpy(source.Backend()->bits, m_backend->pixels.data(), m_backend->pixels.size() * 4);
  // Only the position is used below: the origins shift a rectangle but do not change its size, so
  // `cx` and `cy` still hold.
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
  // The constant alpha of 255 changes nothing, leaving the blend to each pixel's own alpha.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL ok = GdiAlphaBlend(targetDc, d.left, d.top, cx, cy, sourceDc, 0, 0, PixelWidth(),
                                PixelHeight(), blend);
  // Both bitmaps must leave their DCs here: `source` is deleted on return, and the context's DC is
  // used again by later operations.
  SelectClipRgn(targetDc, nullptr);
  ::SelectObject(sourceDc, oldSource);
  ::SelectObject(targetDc, oldTarget);
  DeleteDC(sourceDc);
  GdiFlush();
  return ok != 0;
}

}  // namespace platform
