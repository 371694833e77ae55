#pragma once

#include <string>
#include <vector>

#include "ui/buffer.hpp"

namespace tarnwick::ui {

// A piece of text in one style. A span marked keep_whole is moved to the next row as a
// whole when it does not fit (its inner spaces are not break points); it is only cut when
// it is wider than the row.
struct Span {
  std::string text;
  Style style;
  bool keep_whole = false;

  bool operator==(const Span&) const = default;
};

// One row of styled text.
using Line = std::vector<Span>;

// Terminal columns of all spans of the line.
int line_width(const Line& line);

// Draws the line on the first row of area, left-aligned, cut at the area's right edge
// (no wrapping; a wide glyph that does not fit whole is left out). Returns the column after
// the last glyph drawn.
int draw_line(Buffer& buf, const Rect& area, const Line& line);

// Draws a plain single-line border ("┌┐└┘│─") around area with the title in the top border
// after the corner (cut to fit between the corners), and returns the inside of the border.
// Draws only what fits in a tiny area.
Rect draw_box(Buffer& buf, const Rect& area, const Style& border_style, const Line& title = {});
Rect draw_box(Buffer& buf, const Rect& area, const Style& border_style, const std::string& title,
              const Style& title_style);

// Lays the lines out in rows of at most width columns: words (split at spaces) move to the
// next row when they do not fit, the spaces at a break and the leading spaces of a
// continuation row are dropped, a word longer than the row is cut between glyphs. Every input
// line (and every "\n" in a span) starts a new row.
std::vector<Line> wrap_lines(const std::vector<Line>& lines, int width);

// Draws the wrapped lines into area, at most max_rows rows (and never more than the area's
// height). Returns the number of rows drawn.
int draw_paragraph(Buffer& buf, const Rect& area, const std::vector<Line>& lines,
                   int max_rows = INT_MAX);

}  // namespace tarnwick::ui
