#pragma once
// One line of text on cairo, in a FreeType face that fontconfig finds: the
// face asked for when it is installed, else the closest one that covers the
// language asked for (Hangul needs no shaping engine, so a plain glyph run
// draws Korean correctly). Backend-internal; CairoDrawing.cpp's DrawText uses it.
//
// Threads: any; faces are found once per style and kept for the process under
// a lock of their own (cairo's faces are themselves thread-safe).
#include <string>

typedef struct _cairo cairo_t;                          // NOLINT: cairo's own spelling
typedef struct _cairo_scaled_font cairo_scaled_font_t;  // NOLINT

namespace platform {

struct TextStyle {
  std::string family;  // "" for the desktop's sans-serif
  double emPixels = 12;
  bool bold = false;
  std::string language;  // BCP 47 tag, "" for no preference
};

// A laid-out line. Without a font (nothing installed matches) it is empty:
// width and height 0, and Draw draws nothing.
class CTextLine {
 public:
  CTextLine(const TextStyle& style, std::string utf8);
  ~CTextLine();
  CTextLine(const CTextLine&) = delete;
  CTextLine& operator=(const CTextLine&) = delete;

  int Width() const { return m_width; }
  int Height() const { return m_height; }  // ascent + descent: the line's box
  // Draws the line in `cr`'s current source with its box's top-left at (x, y).
  void Draw(cairo_t* cr, int x, int y) const;

 private:
  std::string m_text;
  cairo_scaled_font_t* m_font = nullptr;
  int m_width = 0;
  int m_height = 0;
  double m_ascent = 0;
};

}  // namespace platform
