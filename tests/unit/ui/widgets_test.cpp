/*
 * Tests the widget drawing helpers on small Buffers, mostly by reading rows back with buffer_lines
 * and comparing whole rows. draw_box draws a border with a title cut to fit and returns the inner
 * Rect. draw_line writes styled spans and returns the column after them. wrap_lines breaks styled
 * lines at spaces, or inside a word when it is too long. draw_paragraph wraps text and then draws
 * it up to a row limit. Table-driven cases run many areas or widths through one loop, and styles
 * are checked cell by cell where a span boundary falls.
 */
#include "ui/widgets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/ui/screen_text.hpp"

namespace tarnwick::ui {
namespace {

using ::testing::ElementsAre;

// The two styles stand for different parts of a widget, so a cell's style shows which part drew
// it.
const Style GRAY{.fg = Named::DarkGray};
const Style CYAN{.fg = Named::Cyan};

// Joins each row's span texts and drops the styles, so wrapped rows compare as plain strings.
std::vector<std::string> texts(const std::vector<Line>& rows) {
  std::vector<std::string> out;
  for (const Line& row : rows) {
    std::string s;
    for (const Span& span : row) s += span.text;
    out.push_back(s);
  }
  return out;
}

// The inside is the 8x4 area less one border cell on each side: origin (1,1), size 6x2. "Status"
// exactly fills the six columns between the corners, takes the title style GRAY, and the border
// keeps CYAN.
TEST(DrawBox, BorderTitleAndInside) {
  Buffer buf(8, 4);
  const Rect inside = draw_box(buf, buf.area(), CYAN, "Status", GRAY);
  EXPECT_EQ(inside, (Rect{1, 1, 6, 2}));
  EXPECT_THAT(testing::buffer_lines(buf),
              ElementsAre("┌Status┐", "│      │", "│      │", "└──────┘"));
  EXPECT_EQ(buf.cell(0, 0)->style, CYAN);
  EXPECT_EQ(buf.cell(1, 0)->style, GRAY);
  EXPECT_EQ(buf.cell(7, 3)->style, CYAN);
}

// The title here is a Line of spans, and only four columns lie between the corners, so "Master
// password" keeps just "Mast".
TEST(DrawBox, LongTitleIsCutBetweenTheCorners) {
  Buffer buf(6, 3);
  draw_box(buf, buf.area(), CYAN, Line{{"Master", CYAN}, {" password", GRAY}});
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("┌Mast┐", "│    │", "└────┘"));
}

// Each case shows what is drawn when the area is clipped or degenerate. A 2x2 area gets only
// corners. A one-column area gets only its left edge. A one-row area gets only its top, with the
// title cut to one column. A zero-width area draws nothing. An area hanging past the right or
// bottom edge keeps its top-left part. The origin (-3,-3) with size 5 puts the right edge at x=1
// and the bottom at y=1. A 0x0 buffer has no rows.
TEST(DrawBox, TinyAndOffscreenAreasDrawWhatFits) {
  struct Case {
    int width, height;
    Rect area;
    std::vector<std::string> want;
  } cases[] = {
      {4, 3, {0, 0, 2, 2}, {"┌┐  ", "└┘  ", "    "}},
      {4, 3, {1, 0, 1, 3}, {" ┌  ", " │  ", " └  "}},
      {4, 3, {0, 1, 3, 1}, {"    ", "┌t┐ ", "    "}},
      {4, 3, {0, 0, 0, 3}, {"    ", "    ", "    "}},
      {4, 3, {2, 1, 10, 10}, {"    ", "  ┌t", "  │ "}},
      {4, 3, {-3, -3, 5, 5}, {" │  ", "─┘  ", "    "}},
      {0, 0, {0, 0, 5, 5}, {}},
  };
  for (const auto& c : cases) {
    Buffer buf(c.width, c.height);
    draw_box(buf, c.area, CYAN, "title", CYAN);
    EXPECT_EQ(testing::buffer_lines(buf), c.want)
        << c.area.x << "," << c.area.y << " " << c.area.width;
  }
}

// The spans total 6 columns in a 5-wide area starting at x=2, so "f" is dropped and the returned
// end is 2+5=7. line_width counts "→" as one column although it takes several bytes.
TEST(DrawLine, SpansKeepTheirStylesAndAreCutAtTheRightEdge) {
  Buffer buf(10, 2);
  const int end = draw_line(buf, Rect{2, 1, 5, 1}, Line{{"ab", CYAN}, {"cdef", GRAY}});
  EXPECT_EQ(end, 7);
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("          ", "  abcde   "));
  EXPECT_EQ(buf.cell(3, 1)->style, CYAN);
  EXPECT_EQ(buf.cell(4, 1)->style, GRAY);
  EXPECT_EQ(line_width(Line{{"ab", CYAN}, {"→c", GRAY}}), 4);
}

// The cases cover these rules. Runs of spaces at a break are dropped. A word longer than the width
// is split at the width. Trailing spaces are cut to the width. Leading indentation is kept. "\n"
// forces a break, and an empty line stays an empty row. Text from neighbouring spans joins into
// one word ("a"+"b" gives "ab"). Width 0 yields no rows.
TEST(WrapLines, WordWrapping) {
  struct Case {
    std::vector<Line> lines;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {{{{"the quick brown fox", {}}}}, 10, {"the quick", "brown fox"}},
      {{{{"the quick  brown", {}}}}, 9, {"the quick", "brown"}},
      {{{{"abcdefghij xy", {}}}}, 4, {"abcd", "efgh", "ij", "xy"}},
      {{{{"ab  ", {}}}}, 3, {"ab "}},
      {{{{"  indented text", {}}}}, 10, {"  indented", "text"}},
      {{{{"one\ntwo three", {}}}}, 20, {"one", "two three"}},
      {{{{"", {}}}, {{"x", {}}}}, 5, {"", "x"}},
      {{{{"a", {}}, {"b c", {}}}}, 2, {"ab", "c"}},
      {{{{"x", {}}}}, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(wrap_lines(c.lines, c.width)), c.want) << c.width;
  }
}

// Spans whose third field is true are moved to the next row whole rather than broken at their
// inner space. At width 5 they are longer than a row, so they are still cut mid-span; the space
// before a wrapped piece is dropped.
TEST(WrapLines, KeepWholeSpansMoveAsOnePiece) {
  const Style sep{.fg = Named::Gray};
  const Line hints{{"↑↓ move", GRAY, true},
                   {" │ ", sep},
                   {"←→ key", GRAY, true},
                   {" │ ", sep},
                   {"q quit", GRAY, true}};
  EXPECT_THAT(texts(wrap_lines({hints}, 12)), ElementsAre("↑↓ move │", "←→ key │", "q quit"));
  EXPECT_THAT(texts(wrap_lines({hints}, 5)),
              ElementsAre("↑↓ mo", "ve │", "←→ ke", "y │", "q qui", "t"));
  // Without the flag the space inside a hint is a break point.
  const Line plain{{"↑↓ move", GRAY}, {" │ ", sep}, {"←→ key", GRAY}};
  EXPECT_THAT(texts(wrap_lines({plain}, 12)), ElementsAre("↑↓ move │ ←→", "key"));
}

// A row that crosses a span boundary keeps two spans, each with its own style, and the spaces at
// the breaks are removed.
TEST(WrapLines, StylesFollowTheirCharacters) {
  const std::vector<Line> rows = wrap_lines({Line{{"ab c", CYAN}, {"d ef", GRAY}}}, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Line{{"ab", CYAN}}));
  EXPECT_EQ(rows[1], (Line{{"c", CYAN}, {"d", GRAY}}));
  EXPECT_EQ(rows[2], (Line{{"ef", GRAY}}));
}

// The returned count is the number of wrapped rows, capped by max rows and by the area height,
// whether or not they land on the grid. In the 6-wide area there are four rows ("one", "two",
// "three", "four"), of which only two fit in the 3-row buffer. A zero-width area yields 0.
TEST(DrawParagraph, StopsAtMaxRowsAndTheAreaHeight) {
  Buffer buf(7, 3);
  const std::vector<Line> text{Line{{"one two three four", CYAN}}};
  EXPECT_EQ(draw_paragraph(buf, Rect{0, 0, 7, 3}, text, 2), 2);
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("one two", "three  ", "       "));
  buf.clear();
  EXPECT_EQ(draw_paragraph(buf, Rect{1, 1, 6, 5}, text), 4);  // two of them off the grid
  EXPECT_THAT(testing::buffer_lines(buf), ElementsAre("       ", " one   ", " two   "));
  EXPECT_EQ(draw_paragraph(buf, Rect{0, 0, 0, 3}, text), 0);
  EXPECT_EQ(draw_paragraph(buf, Rect{5, 5, 3, 3}, text), 3);  // off the grid: nothing drawn
  EXPECT_EQ(buf.cell(0, 0)->ch, U' ');
}

}  // namespace
}  // namespace tarnwick::ui
