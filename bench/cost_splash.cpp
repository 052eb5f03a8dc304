// Benchmark peer: about the least a splash window takes that shows what the
// loading window shows: a 410 x 230 window, a Korean status line drawn with
// cairo through a FreeType face that fontconfig finds for Korean, and a GIF
// decoded with giflib and played at its own frame delays. No picture files,
// no progress bar, no update check, no detection: a floor for the memory and
// CPU figures of bench/cost.py.
//
//   dz_bench_cost_splash <gif-file>
//
// Runs until killed (or 120 s).
#include <X11/Xlib.h>
#include <cairo-ft.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gif_lib.h>
#include <poll.h>
#include <time.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 410;
constexpr int kHeight = 230;
constexpr int kGifX = 181;
constexpr int kGifY = 75;

struct Frame {
  cairo_surface_t* image = nullptr;
  int delayMs = 100;
};

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Every frame composed on its own canvas (disposal to background between
// frames, as the loading window's GIF asks).
std::vector<Frame> DecodeGif(const char* path) {
  std::vector<Frame> frames;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path, &error);
  if (gif == nullptr) return frames;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& saved = gif->SavedImages[i];
      GraphicsControlBlock control{};
      control.TransparentColor = NO_TRANSPARENT_COLOR;
      DGifSavedExtensionToGCB(gif, i, &control);
      const ColorMapObject* map =
          saved.ImageDesc.ColorMap != nullptr ? saved.ImageDesc.ColorMap : gif->SColorMap;
      if (map == nullptr) continue;
      cairo_surface_t* image =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gif->SWidth, gif->SHeight);
      auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
      const int stride = cairo_image_surface_get_stride(image) / 4;
      const GifImageDesc& d = saved.ImageDesc;
      for (int y = 0; y < d.Height && d.Top + y < gif->SHeight; ++y) {
        for (int x = 0; x < d.Width && d.Left + x < gif->SWidth; ++x) {
          const int index = saved.RasterBits[y * d.Width + x];
          if (index == control.TransparentColor || index >= map->ColorCount) continue;
          const GifColorType c = map->Colors[index];
          pixels[(d.Top + y) * stride + d.Left + x] =
              0xFF000000u | (static_cast<std::uint32_t>(c.Red) << 16) |
              (static_cast<std::uint32_t>(c.Green) << 8) | c.Blue;
        }
      }
      cairo_surface_mark_dirty(image);
      frames.push_back({image, control.DelayTime >= 2 ? control.DelayTime * 10 : 100});
    }
  }
  DGifCloseFile(gif, &error);
  return frames;
}

cairo_font_face_t* KoreanFace() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ko:weight=bold"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  return face;
}

void PaintAll(cairo_t* cr, cairo_font_face_t* face, const Frame* frame) {
  cairo_set_source_rgb(cr, 0.13, 0.13, 0.14);
  cairo_paint(cr);
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, 13);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  cairo_move_to(cr, 80, 155);
  cairo_show_text(cr, "설치 준비 중입니다. 잠시만 기다려주세요.");
  if (frame != nullptr) {
    cairo_set_source_surface(cr, frame->image, kGifX, kGifY);
    cairo_paint(cr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::vector<Frame> frames = DecodeGif(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || frames.empty()) return 1;
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
  XSelectInput(display, window, ExposureMask);
  XMapWindow(display, window);
  cairo_surface_t* surface =
      cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_font_face_t* face = KoreanFace();

  std::size_t current = 0;
  std::int64_t due = NowMs() + frames[0].delayMs;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  const std::int64_t end = NowMs() + 120000;
  while (NowMs() < end) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose && event.xexpose.count == 0) {
        PaintAll(cr, face, &frames[current]);
        cairo_surface_flush(surface);
        XFlush(display);
      }
    }
    const std::int64_t wait = due - NowMs();
    if (wait > 0 && poll(&fd, 1, static_cast<int>(wait)) > 0) continue;
    current = (current + 1) % frames.size();
    due += frames[current].delayMs;
    // Only the animation's square: the background under it, then the frame.
    cairo_save(cr);
    cairo_rectangle(cr, kGifX, kGifY, 48, 48);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.14);
    cairo_paint(cr);
    cairo_set_source_surface(cr, frames[current].image, kGifX, kGifY);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_flush(surface);
    XFlush(display);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  XCloseDisplay(display);
  return 0;
}
