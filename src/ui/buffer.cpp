/*
 * Implements the cell grid and its geometry helpers: Rect arithmetic and centring work out where
 * to draw, and Buffer keeps a row-major vector of cells. The public writers (set_cell, set_string,
 * fill) clip to the grid and pass characters through sanitize_char or util::glyphs before calling
 * put. put calls release first, so a wide glyph and its continuation cell are always written or
 * blanked together. A default Buffer has no cells, so resize must run before anything is drawn.
 */
#include "ui/buffer.hpp"

#include <algorithm>

#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

// Lets set_string skip UTF-8 decoding when every byte is a printable ASCII character, each of
// which takes exactly one column.
bool ascii_printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

char32_t sanitize_char(char32_t ch) { return util::drawable(ch); }

std::string Cell::symbol() const {
  if (is_continuation()) return {};
  std::string out = util::encode_utf8(sanitize_char(ch));
  for (char32_t mark : marks) out += util::encode_utf8(sanitize_char(mark));
  return out;
}

// Example: a 10×4 rect with the default margins gives 8×2 at (x+1, y+1); margins wider than half
// the size clamp to zero instead of going negative.
Rect Rect::inner(int horizontal, int vertical) const {
  Rect r{x + horizontal, y + vertical, width - 2 * horizontal, height - 2 * vertical};
  r.width = std::max(r.width, 0);
  r.height = std::max(r.height, 0);
  return r;
}

// Disjoint rectangles yield a zero-size rect at the larger of the two left edges and the larger of
// the two top edges.
Rect Rect::intersection(const Rect& other) const {
  const int l = std::max(x, other.x);
  const int t = std::max(y, other.y);
  const int r = std::min(right(), other.right());
  const int b = std::min(bottom(), other.bottom());
  if (r <= l || b <= t) return Rect{l, t, 0, 0};
  return Rect{l, t, r - l, b - t};
}

Rect Rect::row(int i) const {
  if (i < 0 || i >= height || width <= 0) return Rect{x, y, 0, 0};
  return Rect{x, y + i, width, 1};
}

namespace {

// Start and length of the middle band of a span split (100 - p) / 2, p, (100 - p) / 2 per
// cent. Cumulative rounding keeps the bands adjacent and inside the span.
std::pair<int, int> middle_band(int start, int length, int percent) {
  // Example: length 10 at 60 per cent gives side 20, begin 10*20/100 = 2 and end 10*80/100 = 8, so
  // the band starts 2 cells in and is 6 long. The long long side keeps length times percent from
  // overflowing an int.
  percent = std::clamp(percent, 0, 100);
  length = std::max(length, 0);
  const long long side = (100 - percent) / 2;
  const auto begin = static_cast<int>(length * side / 100);
  const auto end = static_cast<int>(length * (side + percent) / 100);
  return {start + begin, end - begin};
}

}  // namespace

Rect centered_rect(int width_percent, int height_percent, const Rect& area) {
  const auto [y, h] = middle_band(area.y, area.height, height_percent);
  const auto [x, w] = middle_band(area.x, area.width, width_percent);
  return Rect{x, y, w, h};
}

Buffer::Buffer(int width, int height) { resize(width, height); }

void Buffer::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Every cell is reset, not just the new ones, so old content never reappears at shifted
  // positions after a resize.
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Cell{});
  cursor_.reset();
}

const Cell* Buffer::cell(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  return &cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(x)];
}

// Unchecked: callers must already have clipped x and y to the grid.
Cell& Buffer::at(int x, int y) {
  return cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                static_cast<std::size_t>(x)];
}

void Buffer::release(int x, int y) {
  const Cell& c = at(x, y);
  // A continuation cell's glyph lives to its left; a wide lead's second half lives to its right.
  // Whichever half is left over is blanked, keeping its style.
  if (c.width == 0 && x > 0) {
    Cell& lead = at(x - 1, y);
    lead = Cell{.ch = U' ', .style = lead.style};
  } else if (c.width == 2 && x + 1 < width_) {
    Cell& rest = at(x + 1, y);
    rest = Cell{.ch = U' ', .style = rest.style};
  }
}

void Buffer::put(int x, int y, char32_t ch, std::u32string marks, int width, const Style& style) {
  if (width == 2 && x + 1 >= width_) {
    // Half a wide glyph cannot be shown; the cell stays empty instead.
    ch = U' ';
    marks.clear();
    width = 1;
  }
  // Both cells a wide glyph will cover are released first, so overlapping another wide glyph on
  // either side leaves no orphaned half.
  release(x, y);
  if (width == 2) release(x + 1, y);
  at(x, y) = Cell{.ch = ch,
                  .style = style,
                  .marks = std::move(marks),
                  .width = static_cast<std::uint8_t>(width)};
  // The continuation cell shares the glyph's style and has width 0, which is what symbol() and
  // release() recognise.
  if (width == 2) at(x + 1, y) = Cell{.ch = U' ', .style = style, .marks = {}, .width = 0};
}

void Buffer::set_cell(int x, int y, const Cell& cell) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const char32_t ch = sanitize_char(cell.ch);
  // Fast path: a lone character with a positive column width needs no grapheme split. A zero-width
  // character, or one with marks, goes through util::glyphs, and only its first glyph is kept.
  if (cell.marks.empty() && util::code_point_width(ch) > 0) {
    put(x, y, ch, {}, util::code_point_width(ch), cell.style);
    return;
  }
  std::u32string text(1, ch);
  text += cell.marks;
  const util::Glyph glyph = util::glyphs(std::u32string_view(text)).front();
  put(x, y, glyph.code_points.front(), glyph.code_points.substr(1), glyph.width, cell.style);
}

void Buffer::set_char(int x, int y, char32_t ch, const Style& style) {
  set_cell(x, y, Cell{ch, style});
}

int Buffer::set_string(int x, int y, std::string_view text, const Style& style, int max_columns) {
  // Computed in long long because the default max_columns of INT_MAX plus x would overflow an int.
  // Example: x 5, max_columns 3 and a grid width of 80 give a limit of 8, so "abcd" places a, b
  // and c and returns 8.
  const long long limit =
      std::min<long long>(width_, static_cast<long long>(x) + std::max(max_columns, 0));
  // Off-grid rows and negative columns are still measured, so the returned column is the same
  // whether or not anything was drawn.
  const bool on_grid = y >= 0 && y < height_;
  long long col = x;
  auto place = [&](char32_t ch, std::u32string marks, int width) {
    // A glyph that would end past the limit stops the whole string, so a wide glyph is never
    // split.
    if (col + width > limit) return false;
    if (on_grid && col >= 0) put(static_cast<int>(col), y, ch, std::move(marks), width, style);
    col += width;
    return true;
  };
  if (ascii_printable(text)) {
    for (const char c : text) {
      if (!place(static_cast<char32_t>(c), {}, 1)) break;
    }
  } else {
    for (util::Glyph& glyph : util::glyphs(text)) {
      const char32_t base = glyph.code_points.front();
      if (!place(base, glyph.code_points.substr(1), glyph.width)) break;
    }
  }
  return static_cast<int>(col);
}

void Buffer::fill(const Rect& rect, const Cell& cell) {
  const Rect r = rect.intersection(area());
  if (r.is_empty()) return;
  std::u32string text(1, cell.ch);
  text += cell.marks;
  // The fill glyph is split once and repeated, stepping by its width across each row.
  const util::Glyph glyph = util::glyphs(std::u32string_view(text)).front();
  const std::u32string marks = glyph.code_points.substr(1);
  for (int y = r.y; y < r.bottom(); ++y) {
    for (int x = r.x; x < r.right(); x += glyph.width) {
      // A wide fill glyph that would overhang the rect's right edge becomes a single blank
      // instead.
      if (x + glyph.width > r.right()) {
        put(x, y, U' ', {}, 1, cell.style);
      } else {
        put(x, y, glyph.code_points.front(), marks, glyph.width, cell.style);
      }
    }
  }
}

void Buffer::clear(const Rect& rect) { fill(rect, Cell{}); }

void Buffer::set_cursor(int x, int y) {
  // Resets rather than clamps, so a position off the grid hides the cursor.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    cursor_.reset();
    return;
  }
  cursor_ = Position{x, y};
}

}  // namespace tarnwick::ui
