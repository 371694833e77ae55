#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text as a terminal lays it out: in columns, one glyph per cell or two for a wide one.
namespace tarnwick::util {

// Whether a code point may reach the terminal as it is. Control characters (C0, DEL, C1),
// invisible format characters (bidirectional controls, zero-width space, ...) other than the
// two joiners, line and paragraph separators, surrogates and values past U+10FFFF may not:
// they would move the cursor, reorder the row or take no room.
bool is_drawable(char32_t c);
// The code point when drawable, else U+FFFD.
char32_t drawable(char32_t c);

// Columns a drawable code point takes: 0 for combining marks, joiners and conjoining Hangul
// vowels and finals, 2 for East Asian wide and fullwidth characters, 1 for everything else.
int code_point_width(char32_t c);

// What one screen cell shows: a grapheme cluster (a base and the marks joined to it) that
// takes one or two columns. The first code point is never zero-width: a mark without a base
// is drawn on a space.
struct Glyph {
  std::u32string code_points;
  int width = 1;

  bool operator==(const Glyph&) const = default;
};

// The text cut into glyphs, invalid UTF-8 and undrawable code points replaced by U+FFFD. A
// cluster wider than two columns (an emoji sequence a terminal draws piece by piece) is split
// where the terminal advances, so that every glyph takes the columns the terminal gives it.
std::vector<Glyph> glyphs(std::string_view text);
std::vector<Glyph> glyphs(std::u32string_view text);

// Columns the text takes once drawn.
std::size_t text_columns(std::string_view text);

// The drawable text of the leading glyphs that fit in n columns; a glyph that would not fit
// whole is left out.
std::string take_columns(std::string_view text, std::size_t n);

}  // namespace tarnwick::util
