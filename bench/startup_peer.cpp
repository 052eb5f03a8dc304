// Benchmark peer: the least an Xlib + cairo program does to put a 410 x 230
// window with a picture on the screen. Start-to-first-paint of the loading
// helper is compared with this. It paints once on the first Expose, flushes,
// and then waits to be killed (or ends after 30 s).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <poll.h>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const int screen = DefaultScreen(display);
  constexpr int kWidth = 410;
  constexpr int kHeight = 230;
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, kWidth, kHeight, 0,
                          BlackPixel(display, screen), BlackPixel(display, screen));
  XSelectInput(display, window, ExposureMask);
  XMapWindow(display, window);
  XFlush(display);

  bool painted = false;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  for (int waited = 0; waited < 30000;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != Expose || painted) continue;
      cairo_surface_t* surface = cairo_xlib_surface_create(
          display, window, DefaultVisual(display, screen), kWidth, kHeight);
      cairo_t* cr = cairo_create(surface);
      cairo_set_source_rgb(cr, 0.12, 0.16, 0.24);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 0.35, 0.75, 0.95);
      cairo_rectangle(cr, 0, kHeight - 4, kWidth / 3.0, 4);
      cairo_fill(cr);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      cairo_surface_destroy(surface);
      XFlush(display);
      painted = true;
    }
    if (poll(&fd, 1, 100) == 0) waited += 100;
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
