#include "platform/linux/CairoText.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace platform {
namespace {

// Faces found so far, kept for the process. Fontconfig stays up until the
// process ends: tearing it down at exit (FcFini) aborts while cairo still
// holds faces that refer to its caches.
class FaceCache {
 public:
  cairo_font_face_t* Find(const TextStyle& style) {
    const Key key{style.family, style.emPixels, style.bold, style.language};
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_faces.find(key);
    if (found != m_faces.end()) return found->second;
    cairo_font_face_t* face = Match(style);
    m_faces.emplace(key, face);
    return face;
  }

 private:
  using Key = std::tuple<std::string, double, bool, std::string>;

  static cairo_font_face_t* Match(const TextStyle& style) {
    if (FcInit() == FcFalse) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    const auto text = [](const std::string& s) {
      return reinterpret_cast<const FcChar8*>(s.c_str());
    };
    if (!style.family.empty()) FcPatternAddString(pattern, FC_FAMILY, text(style.family));
    // A face that is not installed falls back to the desktop's sans-serif,
    // among which the language decides.
    FcPatternAddString(pattern, FC_FAMILY, text("Sans"));
    if (!style.language.empty()) FcPatternAddString(pattern, FC_LANG, text(style.language));
    FcPatternAddInteger(pattern, FC_WEIGHT, style.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, style.emPixels);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The match carries the desktop's rendering settings (antialiasing,
    // hinting), which cairo takes from it.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return nullptr;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
    FcPatternDestroy(match);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(face);
      return nullptr;
    }
    return face;
  }

  std::mutex m_lock;
  std::map<Key, cairo_font_face_t*> m_faces;
};

FaceCache& Faces() {
  static FaceCache* const cache = new FaceCache;  // kept for the process, see above
  return *cache;
}

}  // namespace

CTextLine::CTextLine(const TextStyle& style, std::string utf8) : m_text(std::move(utf8)) {
  cairo_font_face_t* face = Faces().Find(style);
  if (face == nullptr) return;
  cairo_matrix_t size;
  cairo_matrix_init_scale(&size, style.emPixels, style.emPixels);
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  // Whole-pixel metrics, so the line's box and its glyphs sit on pixels.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  m_font = cairo_scaled_font_create(face, &size, &identity, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(m_font) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(m_font);
    m_font = nullptr;
    return;
  }
  cairo_font_extents_t font{};
  cairo_scaled_font_extents(m_font, &font);
  cairo_text_extents_t text{};
  cairo_scaled_font_text_extents(m_font, m_text.c_str(), &text);
  m_ascent = std::round(font.ascent);
  m_height = static_cast<int>(m_ascent + std::round(font.descent));
  m_width = static_cast<int>(std::ceil(text.x_advance));
}

CTextLine::~CTextLine() {
  if (m_font != nullptr) cairo_scaled_font_destroy(m_font);
}

void CTextLine::Draw(cairo_t* cr, int x, int y) const {
  if (m_font == nullptr || m_text.empty()) return;
  cairo_set_scaled_font(cr, m_font);
  cairo_move_to(cr, x, y + m_ascent);
  cairo_show_text(cr, m_text.c_str());
}

}  // namespace platform
