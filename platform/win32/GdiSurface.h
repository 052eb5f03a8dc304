#pragma once
// The GDI state behind the drawing contract's objects (platform/Drawing.h),
// shared by the backend's drawing, picture and window code.
#include <windows.h>

#include <cstdint>

namespace platform {

struct BitmapBackend {
  BitmapBackend() = default;
  ~BitmapBackend();
  BitmapBackend(const BitmapBackend&) = delete;
  BitmapBackend& operator=(const BitmapBackend&) = delete;

  HBITMAP bitmap = nullptr;       // a 32-bit top-down DIB section
  std::uint32_t* bits = nullptr;  // its rows, 0x00RRGGBB words, width * 4 bytes apart
  int width = 0;
  int height = 0;
};

struct DCBackend {
  DCBackend();
  ~DCBackend();
  DCBackend(const DCBackend&) = delete;
  DCBackend& operator=(const DCBackend&) = delete;

  HDC dc = nullptr;  // a memory DC; bitmaps are selected into it per operation
};

}  // namespace platform
