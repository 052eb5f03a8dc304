#pragma once
// The Linux backend's state behind the drawing contract's opaque pointers: a
// bitmap is a cairo image surface; a device context keeps no state of its own
// beyond what CDC holds. Backend code only.
#include <cairo.h>

#include "platform/Drawing.h"

namespace platform {

struct BitmapBackend {
  explicit BitmapBackend(cairo_surface_t* s) : surface(s) {}
  ~BitmapBackend() { cairo_surface_destroy(surface); }
  BitmapBackend(const BitmapBackend&) = delete;
  BitmapBackend& operator=(const BitmapBackend&) = delete;

  cairo_surface_t* const surface;  // RGB24, owned, never null
};

struct DCBackend {};

// The surface of `bitmap`, or of the bitmap selected into `dc`; null when empty.
inline cairo_surface_t* SurfaceOf(const CBitmap& bitmap) {
  return bitmap.Backend() != nullptr ? bitmap.Backend()->surface : nullptr;
}
inline cairo_surface_t* SurfaceOf(const CDC& dc) {
  return dc.GetSelectedBitmap() != nullptr ? SurfaceOf(*dc.GetSelectedBitmap()) : nullptr;
}

}  // namespace platform
