// Benchmark observer: prints "ready" once it watches the screen, then the
// CLOCK_MONOTONIC time (seconds) at which the first top-level window of the
// size looked for (410 x 230 unless given) is mapped and at which its content
// on screen is first painted (no longer one colour), as "mapped <t>" and
// "painted <t>". Ends after that, or after the time-out given in seconds
// (default 20) with exit status 1.
//
//   dz_bench_startup_watch [timeout [width height]]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool Painted(Display* display, Window window, int width, int height) {
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < height && !varied; y += 3) {
    for (int x = 0; x < width; x += 3) {
      if (XGetPixel(image, x, y) != first) {
        varied = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return varied;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const double timeout = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int width = argc > 3 ? std::atoi(argv[2]) : 410;
  const int height = argc > 3 ? std::atoi(argv[3]) : 230;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  XSetErrorHandler(IgnoreErrors);  // the window may vanish while we look
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  const double deadline = Now() + timeout;
  Window target = 0;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  while (Now() < deadline) {
    while (target == 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.event != root) continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, event.xmap.window, &attributes) != 0 &&
          attributes.width == width && attributes.height == height) {
        target = event.xmap.window;
        std::printf("mapped %.6f\n", Now());
        std::fflush(stdout);
      }
    }
    if (target != 0) {
      if (Painted(display, target, width, height)) {
        std::printf("painted %.6f\n", Now());
        return 0;
      }
      const timespec pause{0, 500 * 1000};
      nanosleep(&pause, nullptr);
    } else {
      poll(&fd, 1, 5);
    }
  }
  return 1;
}
