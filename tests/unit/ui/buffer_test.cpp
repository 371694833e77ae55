/*
 * Checks the screen grid Buffer and the Rect, Style and Color types it uses. Text goes in through
 * set_string, set_char, set_cell, fill and clear, one cell per character, with wide glyphs taking
 * a cell and a continuation cell and combining marks joining their base cell. The tests check
 * clipping at every edge and at character limits, including INT_MIN and INT_MAX positions, the
 * replacement of control characters and invalid UTF-8, that no wide glyph is ever left half drawn,
 * the cursor staying inside the grid, equality, and the Rect geometry helpers.
 */
#include "ui/buffer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "unit/ui/screen_text.hpp"

namespace tarnwick::ui {
namespace {

using ::testing::ElementsAre;

const Style CYAN{.fg = Named::Cyan};

TEST(Buffer, SetStringWritesOneCellPerCharacter) {
  Buffer buf(6, 1);
  // Three characters of two or three UTF-8 bytes each fill three cells from column 1, so the
  // returned end column is 4.
  EXPECT_EQ(buf.set_string(1, 0, "żó→", CYAN), 4);
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre(" żó→  "));
  EXPECT_EQ(buf.cell(3, 0)->ch, U'→');
  EXPECT_EQ(buf.cell(3, 0)->style, CYAN);
  EXPECT_EQ(buf.cell(4, 0)->style, Style{});
}

TEST(Buffer, SetStringClipsAtEveryEdge) {
  struct Case {
    int width, height, x, y;
    const char* text;
    int max_chars;
    std::vector<std::string> want;
    int want_end;
  } cases[] = {
      {5, 1, 3, 0, "abcdef", INT_MAX, {"   ab"}, 5},
      {5, 1, -2, 0, "abcdef", INT_MAX, {"cdef "}, 4},
      {5, 1, 0, 0, "abcdef", 2, {"ab   "}, 2},
      {5, 1, 0, 0, "abc", 0, {"     "}, 0},
      {5, 1, 0, 0, "abc", -7, {"     "}, 0},
      {5, 2, 0, 2, "abc", INT_MAX, {"     ", "     "}, 3},
      {5, 2, 0, -1, "abc", INT_MAX, {"     ", "     "}, 3},
      {5, 1, INT_MAX, 0, "abc", INT_MAX, {"     "}, INT_MAX},
      {5, 1, INT_MIN, 0, "abc", INT_MAX, {"     "}, INT_MIN + 3},
      {0, 0, 0, 0, "abc", INT_MAX, {}, 0},
      {1, 1, 0, 0, "abc", INT_MAX, {"a"}, 1},
  };
  for (const auto& c : cases) {
    Buffer buf(c.width, c.height);
    EXPECT_EQ(buf.set_string(c.x, c.y, c.text, Style{}, c.max_chars), c.want_end)
        << c.x << "," << c.y << " " << c.text;
    EXPECT_EQ(testing::buffer_lines(buf), c.want) << c.x << "," << c.y << " " << c.text;
  }
}

TEST(Buffer, ControlCharactersAndInvalidUtf8NeverReachACell) {
  Buffer buf(8, 1);
  buf.set_string(0, 0, "\x1b[2J\x07\x7f\xc2\x9b\xff", Style{});
  // Each control or invalid byte shows as one replacement mark; the printable bytes between them
  // stay.
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("�[2J����"));
  // Each other way of writing a cell replaces such characters too, as do a code point past the
  // Unicode range and a surrogate.
  buf.set_char(0, 0, U'\x1b', Style{});
  buf.set_cell(1, 0, Cell{U'\u009b', Style{}});
  buf.fill(Rect{2, 0, 1, 1}, Cell{U'\n', Style{}});
  buf.set_char(3, 0, static_cast<char32_t>(0x110000), Style{});
  buf.set_char(4, 0, static_cast<char32_t>(0xD800), Style{});
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("��������"));
  // The string is split so the hex escape before it does not swallow the letter b, which is a hex
  // digit.
  buf.set_string(0, 0,
                 "a\xE2\x82"
                 "b\xF0\x9F\x98\x80\xE2\x82",
                 Style{});
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("a��b😀��"))
      << "the wide glyph takes two cells";
  // Bidirectional controls and invisible format characters are replaced the same way.
  buf.set_string(0, 0, "a\u202Eb\u200Bc\u2066d", Style{});
  // Each of these characters takes one cell as a replacement mark.
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("a�b�c�d�"));
}

TEST(Buffer, WideGlyphsTakeTwoCellsAndMarksJoinTheirBase) {
  Buffer buf(10, 1);
  // 中 (2) + a (1) + 😀 (2) + e with its two marks (1) + b (1) = 7 columns.
  EXPECT_EQ(buf.set_string(0, 0, "中a😀e\u0301\u0323b", CYAN), 7);
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("中a😀e\u0301\u0323b   "));
  EXPECT_EQ(buf.cell(0, 0)->width, 2);
  EXPECT_TRUE(buf.cell(1, 0)->is_continuation());
  EXPECT_EQ(buf.cell(1, 0)->style, CYAN);
  EXPECT_EQ(buf.cell(2, 0)->ch, U'a');
  EXPECT_TRUE(buf.cell(4, 0)->is_continuation());
  EXPECT_EQ(buf.cell(5, 0)->ch, U'e');
  // The combining marks are held in the cell of their base letter, not in cells of their own.
  EXPECT_EQ(buf.cell(5, 0)->marks, U"\u0301\u0323");
  EXPECT_EQ(buf.cell(6, 0)->ch, U'b');
}

TEST(Buffer, AWideGlyphThatDoesNotFitIsCutWhole) {
  struct Case {
    const char* what;
    int width, x;
    const char* text;
    int max_columns;
    std::string want;
    int want_end;
  } cases[] = {
      {"at the right edge", 5, 0, "ab中文", INT_MAX, "ab中 ", 4},
      {"at the limit", 6, 0, "中文", 3, "中    ", 2},
      {"at the left edge", 5, -1, "中ab", INT_MAX, " ab  ", 3},
      {"a one-column grid", 1, 0, "中", INT_MAX, " ", 0},
  };
  for (const auto& c : cases) {
    Buffer buf(c.width, 1);
    EXPECT_EQ(buf.set_string(c.x, 0, c.text, Style{}, c.max_columns), c.want_end) << c.what;
    EXPECT_THAT(testing::buffer_lines(buf), ElementsAre(c.want)) << c.what;
    // The invariant for every case: a width-2 cell is always followed by a continuation, and a
    // continuation always follows a width-2 cell.
    for (int x = 0; x < c.width; ++x) {
      const Cell* cell = buf.cell(x, 0);
      if (cell->width == 2) {
        EXPECT_TRUE(buf.cell(x + 1, 0)->is_continuation()) << c.what;
      }
      if (cell->is_continuation()) {
        EXPECT_EQ(buf.cell(x - 1, 0)->width, 2) << c.what;
      }
    }
  }
  // One wide character put in the last column leaves it blank rather than half drawn.
  Buffer buf(3, 1);
  buf.set_char(2, 0, U'中', CYAN);
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("   "));
}

TEST(Buffer, WritingOverHalfAWideGlyphBlanksTheOtherHalf) {
  Buffer buf(6, 1);
  buf.set_string(0, 0, "中文字", CYAN);
  buf.set_char(1, 0, U'x', Style{});  // the right half of 中
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre(" x文字"));
  // The blank left where 中 was keeps the glyph's style, not the style of the new character.
  EXPECT_EQ(buf.cell(0, 0)->style, CYAN) << "the blank keeps the glyph's colours";
  buf.set_char(2, 0, U'y', Style{});  // the left half of 文
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre(" xy 字"));
  buf.clear(Rect{5, 0, 1, 1});  // the right half of 字
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre(" xy   "));
  buf.set_string(1, 0, "中中", Style{});
  // 中中 covers columns 1 to 4; 文 at 2 to 3 breaks both, so columns 1 and 4 are blanked as well.
  buf.set_string(2, 0, "文", Style{});  // straddles both
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("  文  "));
  for (int x = 0; x < 6; ++x) {
    if (buf.cell(x, 0)->is_continuation()) {
      EXPECT_EQ(buf.cell(x - 1, 0)->width, 2) << x;
    }
  }
}

TEST(Buffer, FillAndClearStayInsideTheGrid) {
  Buffer buf(4, 3);
  // A rectangle far larger than the grid is clipped to the grid.
  buf.fill(Rect{-5, -5, 100, 100}, Cell{U'x', CYAN});
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("xxxx", "xxxx", "xxxx"));
  buf.clear(Rect{1, 1, 10, 1});
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("xxxx", "x   ", "xxxx"));
  EXPECT_EQ(buf.cell(2, 1)->style, Style{});

  // A grid of zero columns still has 7 rows, each drawn as an empty line, and has no cell to
  // return.
  Buffer empty(0, 7);
  empty.fill(Rect{0, 0, 3, 3}, Cell{U'x', CYAN});
  empty.clear();
  EXPECT_EQ(testing::buffer_lines(empty), std::vector<std::string>(7, ""));
  EXPECT_EQ(empty.cell(0, 0), nullptr);
}

TEST(Buffer, CursorOnlyInsideTheGrid) {
  Buffer buf(3, 2);
  EXPECT_EQ(buf.cursor(), std::nullopt);
  buf.set_cursor(2, 1);
  EXPECT_EQ(buf.cursor(), (Position{2, 1}));
  // Column 3 is one past the last of a 3-wide grid, so the cursor is dropped rather than kept.
  buf.set_cursor(3, 1);
  EXPECT_EQ(buf.cursor(), std::nullopt);
  buf.set_cursor(0, 0);
  buf.hide_cursor();
  EXPECT_EQ(buf.cursor(), std::nullopt);
}

TEST(Buffer, EqualityCoversCellsStylesAndCursor) {
  Buffer a(3, 1), b(3, 1);
  EXPECT_EQ(a, b);
  b.set_char(1, 0, U' ', CYAN);
  EXPECT_NE(a, b);
  b = a;
  b.set_cursor(0, 0);
  EXPECT_NE(a, b);
  // Same cell count, other shape: the dimensions are compared as well as the cells.
  EXPECT_NE(Buffer(3, 1), Buffer(1, 3));
}

TEST(Rect, Helpers) {
  const Rect r{2, 3, 10, 4};
  // inner() takes one cell off each side: 10 x 4 at (2, 3) becomes 8 x 2 at (3, 4).
  EXPECT_EQ(r.inner(), (Rect{3, 4, 8, 2}));
  EXPECT_EQ((Rect{0, 0, 1, 1}).inner(), (Rect{1, 1, 0, 0}));
  EXPECT_TRUE((Rect{0, 0, 1, 1}).inner().is_empty());
  // The overlap of (2, 3) 10 x 4 with (0, 0) 5 x 5 is 3 x 2 at (2, 3).
  EXPECT_EQ(r.intersection(Rect{0, 0, 5, 5}), (Rect{2, 3, 3, 2}));
  EXPECT_TRUE(r.intersection(Rect{20, 20, 5, 5}).is_empty());
  EXPECT_EQ(r.row(1), (Rect{2, 4, 10, 1}));
  // A row index outside 0 to height - 1 gives an empty rectangle.
  EXPECT_TRUE(r.row(4).is_empty());
  EXPECT_TRUE(r.row(-1).is_empty());
}

TEST(Rect, CenteredRectTakesTheMiddleBands) {
  struct Case {
    int wp, hp;
    Rect area;
    Rect want;
  } cases[] = {
      {60, 50, {0, 0, 100, 40}, {20, 10, 60, 20}},  {50, 50, {0, 0, 10, 10}, {2, 2, 5, 5}},
      {45, 45, {0, 0, 100, 100}, {27, 27, 45, 45}}, {100, 100, {3, 4, 10, 6}, {3, 4, 10, 6}},
      {0, 0, {0, 0, 10, 10}, {5, 5, 0, 0}},         {80, 60, {5, 5, 0, 0}, {5, 5, 0, 0}},
      {60, 60, {0, 0, 3, 3}, {0, 0, 2, 2}},         {150, -20, {0, 0, 10, 10}, {0, 5, 10, 0}},
  };
  for (const auto& c : cases) {
    const Rect got = centered_rect(c.wp, c.hp, c.area);
    EXPECT_EQ(got, c.want) << c.wp << "x" << c.hp;
    // A non-empty result always lies wholly inside the area it was centred in.
    if (!got.is_empty()) {
      EXPECT_EQ(got.intersection(c.area), got);
    }
  }
}

TEST(Style, ColoursCompareByKindAndValue) {
  EXPECT_NE(Color(Named::Gray), Color(Named::DarkGray));
  // A named black is not the default colour.
  EXPECT_NE(Color(Named::Black), Color{});
  EXPECT_NE(Color::rgb(1, 2, 3), Color::rgb(1, 2, 4));
}

}  // namespace
}  // namespace tarnwick::ui
