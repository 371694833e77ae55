/*
 * Tests how text is measured and cut in terminal columns. Code points get widths of 0, 1 or 2, and
 * undrawable ones are replaced by U+FFFD before anything is measured. glyphs groups a base with
 * the zero-width code points after it and gives the group one width. text_columns, take_columns
 * and truncate_chars measure and cut on those glyph boundaries, so a mark never parts from its
 * base and an escape byte counts one column.
 */
#include "util/columns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace tarnwick::util {
namespace {

using ::testing::ElementsAre;

// Ambiguous-width characters count narrow, East Asian wide and fullwidth count 2, halfwidth 1.
// Combining and enclosing marks, variation selectors, the joiner and Hangul medial and final jamo
// count 0; undrawable values such as ESC or U+202E take the width of U+FFFD, which is 1.
TEST(Columns, WidthOfACodePoint) {
  struct Case {
    char32_t c;
    int want;
  } cases[] = {
      {U'a', 1},   {U'é', 1},   {U'─', 1},   {U'…', 1},    // ambiguous: narrow
      {U'中', 2},  {U'ｱ', 1},   {U'Ａ', 2},  {U'한', 2},   // halfwidth, fullwidth
      {U'😀', 2},   {U'🚀', 2},   {0x0301, 0}, {0x20DD, 0},  // combining, enclosing
      {0xFE0F, 0}, {0x200D, 0}, {0x1161, 0}, {0x11A8, 0},  // selector, joiner, jamo
      {0xFFFD, 1}, {0x1B, 1},   {0x202E, 1},               // undrawable ones count as U+FFFD
  };
  // The hex value names the failing code point.
  for (const auto& c : cases) {
    EXPECT_EQ(code_point_width(c.c), c.want) << std::hex << static_cast<unsigned>(c.c);
  }
}

// drawable returns a drawable code point unchanged, zero-width ones such as joiners, selectors and
// combining marks included, as well as the no-break space.
TEST(Columns, DrawableCodePoints) {
  for (char32_t c : {U'a', U'中', U'😀', char32_t{0x0301}, char32_t{0x200C}, char32_t{0x200D},
                     char32_t{0xFE0F}, char32_t{0xA0}}) {
    EXPECT_TRUE(is_drawable(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(drawable(c), c);
  }
  // Controls, bidirectional controls and the other invisible format characters, separators,
  // surrogates and values past Unicode.
  for (char32_t c : {char32_t{0x1B}, char32_t{0x7F}, char32_t{0x85}, char32_t{0x9B},
                     char32_t{0x200B}, char32_t{0x200E}, char32_t{0x202A}, char32_t{0x202E},
                     char32_t{0x2066}, char32_t{0x2069}, char32_t{0xFEFF}, char32_t{0xAD},
                     char32_t{0x2028}, char32_t{0x2029}, char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_FALSE(is_drawable(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(drawable(c), char32_t{0xFFFD});
  }
}

TEST(Columns, TextIsCutIntoGlyphsAsATerminalLaysItOut) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Glyph> want;
  } cases[] = {
      {"ascii", "ab", {{U"a", 1}, {U"b", 1}}},
      {"wide", "中a", {{U"中", 2}, {U"a", 1}}},
      {"combining accent joins its base", "e\u0301t", {{U"e\u0301", 1}, {U"t", 1}}},
      {"a mark without a base gets a space", "\u0301a", {{U" \u0301", 1}, {U"a", 1}}},
      {"stacked marks", "a\u0301\u0323", {{U"a\u0301\u0323", 1}}},
      {"emoji with a selector", "\u2764\uFE0F", {{U"\u2764\uFE0F", 1}}},
      {"flag: two regional indicators", "🇩🇪", {{U"🇩🇪", 2}}},
      {"hangul jamo", "\u1100\u1161\u11A8", {{U"\u1100\u1161\u11A8", 2}}},
      {"a joined emoji sequence is split where the cursor moves",
       "👩\u200D👩\u200D👧",
       {{U"👩\u200D", 2}, {U"👩\u200D", 2}, {U"👧", 2}}},
      {"right-to-left override", "a\u202Eb", {{U"a", 1}, {U"\uFFFD", 1}, {U"b", 1}}},
      {"controls and invalid bytes", "\x1b\xff", {{U"\uFFFD", 1}, {U"\uFFFD", 1}}},
      {"a control never swallows a mark", "\r\u0301", {{U"\uFFFD\u0301", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(glyphs(c.text), c.want) << c.what;
}

TEST(Columns, TextColumnsAndTakeColumns) {
  EXPECT_EQ(text_columns(""), 0u);
  EXPECT_EQ(text_columns("abc"), 3u);
  EXPECT_EQ(text_columns("\x1b[1m"), 4u);
  EXPECT_EQ(text_columns("日本"), 4u);
  EXPECT_EQ(text_columns("e\u0301tude"), 5u);
  EXPECT_EQ(text_columns("x😀"), 3u);
  EXPECT_EQ(text_columns("a\u202Eb"), 3u);

  // take_columns returns the longest prefix of whole glyphs that fits, written with replacements
  // applied, as the "a\x1b" case shows.
  EXPECT_EQ(take_columns("abcdef", 3), "abc");
  // At 3 columns, "ab" uses 2 and 中 needs 2 more, 4 > 3, so the cut falls before it and the c
  // after it is not tried.
  EXPECT_EQ(take_columns("ab中c", 3), "ab") << "a wide glyph that does not fit is left out";
  EXPECT_EQ(take_columns("ab中c", 4), "ab中");
  EXPECT_EQ(take_columns("e\u0301tude", 1), "e\u0301") << "the mark stays with its base";
  EXPECT_EQ(take_columns("a\x1b", 5), "a\uFFFD");
  // A zero-column limit gives an empty string even for a single glyph.
  EXPECT_EQ(take_columns("中", 0), "");
}

// Text that fits is returned whole; otherwise one column is kept for the ellipsis: "日本語" in 5
// keeps 日本 (4) plus … (1), in 4 only 日 fits before …, and in 2 only … remains.
TEST(Columns, TruncateCharsCountsColumns) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"日本語", 6, "日本語"},
      {"日本語", 5, "日本…"},
      {"日本語", 4, "日…"},
      {"日本語", 2, "…"},
      {"ab日本", 4, "ab…"},
      {"e\u0301tude", 5, "e\u0301tude"},
      {"e\u0301tude", 3, "e\u0301t…"},
  };
  for (const auto& c : cases) {
    const std::string got = truncate_chars(c.text, c.n);
    EXPECT_EQ(got, c.want) << c.text << " " << c.n;
    // Every case also checks that the result never takes more than n columns.
    EXPECT_LE(text_columns(got), c.n) << c.text << " " << c.n;
  }
}

}  // namespace
}  // namespace tarnwick::util
