#include "platform/linux/CairoText.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fcfreetype.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace platform {
namespace {

// FreeType maps a font file whole and reads its tables and glyphs in place.
// The kernel then maps every cached page around each page touched, so a
// hinted CJK face, whose glyph programs and outlines lie all over a file of
// several megabytes, puts most of that file in the process's resident memory.
// Faces opened here read the file through pread instead: FreeType copies only
// the tables it keeps and each glyph's bytes while it loads them. Same file,
// same face, same pixels.
unsigned long ReadFont(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                       unsigned long count) {
  if (count == 0) return offset <= stream->size ? 0 : 1;  // a seek: 0 when it is in range
  const int fd = static_cast<int>(stream->descriptor.value);
  unsigned long done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<unsigned long>(got);
  }
  return done;
}

void CloseFont(FT_Stream stream) {
  close(static_cast<int>(stream->descriptor.value));
  delete stream;
}

// The face of `file` at `index` read through ReadFont, or null (the caller
// then lets cairo open the file itself). Kept for the process, as the faces
// made from it are.
FT_Face OpenReadFace(const char* file, int index) {
  static FT_Library library = [] {
    FT_Library made = nullptr;
    return FT_Init_FreeType(&made) == 0 ? made : nullptr;
  }();
  if (library == nullptr) return nullptr;
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat about {};
  if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) || about.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  auto* stream = new FT_StreamRec{};
  stream->size = static_cast<unsigned long>(about.st_size);
  stream->descriptor.value = fd;
  stream->read = ReadFont;
  stream->close = CloseFont;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = stream;
  FT_Face face = nullptr;
  // On failure FreeType has closed the stream already (CloseFont).
  if (FT_Open_Face(library, &args, index, &face) != 0) return nullptr;
  return face;
}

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
    // A face already open in the match is the one cairo uses; the match's
    // rendering settings still apply to it.
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) {
      if (FT_Face read = OpenReadFace(reinterpret_cast<const char*>(file), index))
        FcPatternAddFTFace(match, FC_FT_FACE, read);
    }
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
