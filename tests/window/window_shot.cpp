// Writes a PNG of one window as it shows on the screen:
//   window_shot <window-id> <png-path>
// Used by scripts/screenshot.sh; prints the path it wrote.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_shot <window-id> <png-path>\n");
    return 2;
  }
  // Base 0 accepts both notations, so 0x1e00007 and its decimal form 31457287 name the same
  // window.
  const Window window = std::strtoul(argv[1], nullptr, 0);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return 1;
  // The rectangle is in the window's own coordinates. X answers a window that is unmapped or
  // partly off the screen with an error, which Xlib's default handler turns into the end of the
  // process.
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < attributes.height; ++y) {
    // The stride counts bytes and may include padding, so the row is found in bytes before the
    // cast to pixels.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < attributes.width; ++x) {
      row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
  }
  // Cairo has to be told of pixels written behind its back before it reads the surface again.
  cairo_surface_mark_dirty(surface);
  const bool written = cairo_surface_write_to_png(surface, argv[2]) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  XCloseDisplay(display);
  if (!written) return 1;
  std::printf("%s\n", argv[2]);
  return 0;
}
