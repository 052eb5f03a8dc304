// The drawing helpers that need no window system, the same for every backend.
#include <algorithm>
#include <atomic>

#include "platform/Drawing.h"

namespace platform {
namespace {

std::atomic<int> g_screenPpi{96};

}  // namespace

COLORREF GetSysColor(int index) {
  switch (index) {
    case kColorBtnFace:
    case kColorMenu:
      // The usual light grey, not the desktop's current theme.
      return 0xF0F0F0;
    default:
      return 0;
  }
}

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c == 0) return -1;
  std::int64_t num = static_cast<std::int64_t>(a) * b;
  bool negative = (num < 0) != (c < 0);
  std::uint64_t n = static_cast<std::uint64_t>(num < 0 ? -num : num);
  std::uint64_t d = static_cast<std::uint64_t>(c < 0 ? -static_cast<std::int64_t>(c) : c);
  std::uint64_t q = (n + d / 2) / d;
  if (q > 0x7FFFFFFFu + (negative ? 1u : 0u)) return -1;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(q))
                  : static_cast<std::int32_t>(q);
}

CRect Intersection(const CRect& a, const CRect& b) {
  const CRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
  return r.IsRectEmpty() ? CRect{} : r;
}

bool BitmapSizeAllowed(int width, int height) {
  return width > 0 && height > 0 && static_cast<std::int64_t>(width) * height <= kMaxBitmapPixels;
}

int ScreenPixelsPerInch() { return g_screenPpi.load(); }
void SetScreenPixelsPerInch(int ppi) {
  if (ppi > 0) g_screenPpi.store(ppi);
}

}  // namespace platform
