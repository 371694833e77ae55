/*
 * Turns UTF-8 or code-point text into screen glyphs. Undrawable code points become U+FFFD, and the
 * text is cut into grapheme clusters with ICU's character break rules. Each cluster becomes one
 * glyph of width one or two or, when wider, several glyphs split where the cursor advances.
 * text_columns and take_columns measure and cut text by those glyphs, with a byte-counting
 * shortcut for ASCII.
 */
#include "util/columns.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "util/utf8.hpp"

namespace tarnwick::util {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t ZWNJ = 0x200C;
constexpr char32_t ZWJ = 0x200D;

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Control bytes and DEL are excluded here because the glyph path replaces them with U+FFFD.
// text_columns needs only all_ascii, because each such byte still counts one column.
bool all_ascii_printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The character break iterator of this thread, or nullptr when ICU has no rules for it.
icu::BreakIterator* character_breaks() {
  // The iterator is built once per thread on first use, since an ICU BreakIterator holds the text
  // it walks and is not shared between threads.
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

// Whether every code point stands alone: none joins a neighbour into a longer cluster.
bool stands_alone(const std::u32string& text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) {
    // Everything below U+0300, where the combining diacritical marks begin, is taken as standing
    // alone; this saves an ICU property lookup for Latin text.
    return c < 0x300 || u_getIntPropertyValue(static_cast<UChar32>(c),
                                              UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
  });
}

// Indexes of the code points that begin a grapheme cluster, followed by text.size().
std::vector<std::size_t> cluster_starts(const std::u32string& text) {
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  const bool alone = stands_alone(text);
  icu::BreakIterator* breaks = alone ? nullptr : character_breaks();
  if (breaks == nullptr) {
    // Each code point alone, or without ICU's rules a zero-width one joined to the one before.
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Without ICU rules, "e" followed by U+0301 has width 0 at index 1, so index 1 is no start
      // and the result is {0, 2}.
      if (i == 0 || alone || code_point_width(text[i]) > 0) starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
  }
  icu::UnicodeString units;
  for (char32_t c : text) units.append(static_cast<UChar32>(c));
  breaks->setText(units);
  // Boundaries come in UTF-16 units; walk the code points alongside.
  std::size_t index = 0;
  int32_t unit = 0;
  for (int32_t boundary = breaks->first(); boundary != icu::BreakIterator::DONE;
       boundary = breaks->next()) {
    while (unit < boundary && index < text.size()) {
      // A code point above U+FFFF takes two UTF-16 units, so unit tracks where index sits in ICU's
      // string. For example, boundary 2 after an emoji at index 0 moves index to 1.
      unit += text[index] > 0xFFFF ? 2 : 1;
      ++index;
    }
    // The first boundary is 0, and two boundaries can map to the same index; duplicates are
    // skipped so each start appears once.
    if (starts.empty() || starts.back() != index) starts.push_back(index);
  }
  if (starts.empty() || starts.back() != text.size()) starts.push_back(text.size());
  return starts;
}

void add_cluster(std::u32string_view cluster, std::vector<Glyph>& out) {
  int total = 0;
  for (char32_t c : cluster) total += code_point_width(c);
  const bool has_base = code_point_width(cluster.front()) > 0;
  // A cluster without a base is drawn on an added space, and that space takes one column.
  if (!has_base) ++total;
  if (total <= 2) {
    Glyph glyph;
    if (!has_base) glyph.code_points.push_back(U' ');
    glyph.code_points.append(cluster);
    glyph.width = total;
    out.push_back(std::move(glyph));
    return;
  }
  // Wider than one wide cell: one glyph per code point that moves the cursor.
  Glyph glyph;
  for (char32_t c : cluster) {
    const int width = code_point_width(c);
    if (width > 0 && !glyph.code_points.empty()) {
      out.push_back(std::move(glyph));
      glyph = Glyph{};
    }
    if (glyph.code_points.empty()) {
      // A piece led by a zero-width code point gets a space and width 1, so the first code point
      // of every glyph is never zero-width.
      glyph.width = std::max(width, 1);
      if (width == 0) glyph.code_points.push_back(U' ');
    }
    glyph.code_points.push_back(c);
  }
  out.push_back(std::move(glyph));
}

}  // namespace

bool is_drawable(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  if (c < 0xA0 || c == ZWNJ || c == ZWJ) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category != U_FORMAT_CHAR && category != U_LINE_SEPARATOR &&
         category != U_PARAGRAPH_SEPARATOR;
}

char32_t drawable(char32_t c) { return is_drawable(c) ? c : REPLACEMENT; }

int code_point_width(char32_t c) {
  if (c < 0x300) return 1;
  if (!is_drawable(c)) return 1;  // drawn as U+FFFD
  // Conjoining Hangul medial vowels and finals merge into the preceding syllable, so they add no
  // column.
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
  const auto cp = static_cast<UChar32>(c);
  const auto category = u_charType(cp);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0;
  }
  const auto width = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::vector<Glyph> glyphs(std::u32string_view text) {
  std::u32string clean;
  clean.reserve(text.size());
  for (char32_t c : text) clean.push_back(drawable(c));
  std::vector<Glyph> out;
  out.reserve(clean.size());
  const std::vector<std::size_t> starts = cluster_starts(clean);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    add_cluster(std::u32string_view(clean).substr(starts[i], starts[i + 1] - starts[i]), out);
  }
  return out;
}

std::vector<Glyph> glyphs(std::string_view text) { return glyphs(decode_utf8(text)); }

std::size_t text_columns(std::string_view text) {
  // Each ASCII byte decodes to one code point of width one, control bytes included as U+FFFD, so
  // the byte count is the column count.
  if (all_ascii(text)) return text.size();
  std::size_t columns = 0;
  for (const Glyph& glyph : glyphs(text)) columns += static_cast<std::size_t>(glyph.width);
  return columns;
}

std::string take_columns(std::string_view text, std::size_t n) {
  if (all_ascii_printable(text)) return std::string(text.substr(0, n));
  std::string out;
  std::size_t used = 0;
  for (const Glyph& glyph : glyphs(text)) {
    used += static_cast<std::size_t>(glyph.width);
    // The loop stops at the first glyph that overflows. A wide glyph needing two columns when one
    // is left is dropped, along with everything after it.
    if (used > n) break;
    out += encode_utf8(glyph.code_points);
  }
  return out;
}

}  // namespace tarnwick::util
