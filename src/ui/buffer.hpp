#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ui {

// The sixteen colours every terminal has. Gray is ANSI 7 ("white"), DarkGray ANSI 8
// ("bright black"), White ANSI 15.
enum class Named : std::uint8_t {
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// The terminal's default colour, a named colour or a 24-bit colour. Converts implicitly from
// Named and Rgb, so `Style{.fg = Named::Cyan}` reads naturally.
class Color {
 public:
  enum class Kind : std::uint8_t { Default, Named, Rgb };

  constexpr Color() = default;
  constexpr Color(Named named) : kind_(Kind::Named), named_(named) {}  // NOLINT implicit
  constexpr Color(Rgb rgb) : kind_(Kind::Rgb), rgb_(rgb) {}            // NOLINT implicit
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(Rgb{r, g, b});
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_default() const { return kind_ == Kind::Default; }
  // Meaningful only for the matching kind.
  constexpr Named named() const { return named_; }
  constexpr Rgb rgb_value() const { return rgb_; }

  constexpr bool operator==(const Color& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == Kind::Named) return named_ == other.named_;
    if (kind_ == Kind::Rgb) return rgb_ == other.rgb_;
    return true;
  }

 private:
  Kind kind_ = Kind::Default;
  Named named_ = Named::Black;
  Rgb rgb_;
};

struct Style {
  Color fg{};
  Color bg{};
  bool bold = false;
  bool reversed = false;

  bool operator==(const Style&) const = default;

  constexpr Style with_reversed(bool on = true) const {
    Style s = *this;
    s.reversed = on;
    return s;
  }
};

// One screen cell: a glyph (a character and the zero-width marks joined to it) and its style.
// A wide glyph takes two cells: its own, of width 2, and the continuation cell to its right,
// of width 0, which shows nothing and is never left behind without the glyph.
struct Cell {
  char32_t ch = U' ';
  Style style{};
  std::u32string marks{};
  std::uint8_t width = 1;

  bool operator==(const Cell&) const = default;
  bool is_continuation() const { return width == 0; }
  // The glyph as UTF-8; empty for a continuation cell.
  std::string symbol() const;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// A rectangle of cells; right() and bottom() are exclusive. A rectangle with a zero (or
// negative) width or height is empty.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const Rect&) const = default;

  constexpr int right() const { return x + width; }
  constexpr int bottom() const { return y + height; }
  constexpr bool is_empty() const { return width <= 0 || height <= 0; }

  // Shrunk by the margins on each side (1, 1 leaves the inside of a border); never negative.
  Rect inner(int horizontal = 1, int vertical = 1) const;
  // The common part of both rectangles (empty, at this rectangle's corner, when they do not
  // overlap).
  Rect intersection(const Rect& other) const;
  // Row i of this rectangle as a one-row rectangle (empty when out of range).
  Rect row(int i) const;
};

// The middle of three bands of (100 - p) / 2, p and (100 - p) / 2 per cent (integer division),
// first over the height, then over the width of that band. Used to place popups.
Rect centered_rect(int width_percent, int height_percent, const Rect& area);

// A grid of cells with an optional cursor position. Every write is clipped to the grid, so
// no coordinate can make drawing fail, and nothing but drawable glyphs ever enters a cell:
// control and invisible format characters become U+FFFD (see util::is_drawable), so nothing
// drawn can reach the terminal as an escape sequence or reorder a row. Text is laid out in
// terminal columns: a wide glyph takes two cells, combining marks join their base's cell, and
// a write over half of a wide glyph blanks its other half.
class Buffer {
 public:
  Buffer() = default;
  Buffer(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rect area() const { return Rect{0, 0, width_, height_}; }

  // Every cell blank, cursor hidden.
  void resize(int width, int height);

  // The cell at (x, y), or nullptr outside the grid.
  const Cell* cell(int x, int y) const;
  // Puts the cell's glyph (ch and marks) at (x, y); a wide glyph also takes the cell to its
  // right, and one that does not fit before the right edge becomes a blank.
  void set_cell(int x, int y, const Cell& cell);
  void set_char(int x, int y, char32_t ch, const Style& style);

  // Writes the text from (x, y) to the right, glyph by glyph, in at most max_columns columns,
  // clipped at the grid's edges; a wide glyph that does not fit whole is not drawn. Invalid
  // UTF-8 and undrawable characters become U+FFFD. Returns the column after the last glyph
  // placed (stops at the right edge or the limit).
  int set_string(int x, int y, std::string_view text, const Style& style,
                 int max_columns = INT_MAX);

  // Every cell of the part of rect inside the grid set to cell.
  void fill(const Rect& rect, const Cell& cell);
  // Every cell of rect reset to a blank cell without colour.
  void clear(const Rect& rect);
  void clear() { clear(area()); }

  // The terminal cursor is shown at the position when one is set, hidden otherwise. A position
  // outside the grid leaves the cursor hidden.
  void set_cursor(int x, int y);
  void hide_cursor() { cursor_.reset(); }
  std::optional<Position> cursor() const { return cursor_; }

  bool operator==(const Buffer&) const = default;

 private:
  int width_ = 0;
  int height_ = 0;
  Cell& at(int x, int y);
  // Writes one glyph of the given width (1 or 2) at (x, y), inside the grid.
  void put(int x, int y, char32_t ch, std::u32string marks, int width, const Style& style);
  // Blanks the other half of a wide glyph that the cell at (x, y) is part of.
  void release(int x, int y);

  std::vector<Cell> cells_;
  std::optional<Position> cursor_;
};

// The character itself, or U+FFFD when it may not be drawn (util::is_drawable).
char32_t sanitize_char(char32_t ch);

}  // namespace tarnwick::ui
