// Plays a game's windows for the detection tests. Arguments, in order:
//   --window TITLE   a parentless top-level window (mapped)
//   --hidden TITLE   a parentless top-level window that is never mapped
//   --owned TITLE    a window transient for the window before it (mapped)
//   --child TITLE    a child of the window before it (mapped), carrying WM_STATE
//                    as a window manager's client would (any client may set it)
// Prints the windows' IDs, one a line, then "ready", and stays until killed.
// It sets no _NET_WM_PID, so its process is found through X-Resource.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

Window MakeWindow(Display* display, Window parent, const char* title) {
  const Window window = XCreateSimpleWindow(display, parent, 10, 10, 200, 100, 0, 0, 0);
  const std::string text = title;
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window previous = None;
  for (int i = 1; i + 1 < argc; i += 2) {
    const bool child = std::strcmp(argv[i], "--child") == 0 && previous != None;
    const Window window =
        MakeWindow(display, child ? previous : DefaultRootWindow(display), argv[i + 1]);
    if (std::strcmp(argv[i], "--owned") == 0 && previous != None) {
      XSetTransientForHint(display, window, previous);
    }
    if (child) {
      const Atom wmState = XInternAtom(display, "WM_STATE", False);
      const long state[2] = {NormalState, None};
      XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(state), 2);
    }
    if (std::strcmp(argv[i], "--hidden") != 0) XMapWindow(display, window);
    std::printf("%lu\n", window);
    previous = window;
  }
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}
