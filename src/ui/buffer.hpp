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

// Changes to apply to a style: only the fields that are set change.
struct StylePatch {
  std::optional<Color> fg{};
  std::optional<Color> bg{};
  std::optional<bool> bold{};
  std::optional<bool> reversed{};
};

struct Style {
  Color fg{};
  Color bg{};
  bool bold = false;
  bool reversed = false;

  bool operator==(const Style&) const = default;

  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  constexpr Style with_bold(bool on = true) const {
    Style s = *this;
    s.bold = on;
    return s;
  }
  constexpr Style with_reversed(bool on = true) const {
    Style s = *this;
    s.reversed = on;
    return s;
  }
  constexpr Style patched(const StylePatch& p) const {
    Style s = *this;
    if (p.fg) s.fg = *p.fg;
    if (p.bg) s.bg = *p.bg;
    if (p.bold) s.bold = *p.bold;
    if (p.reversed) s.reversed = *p.reversed;
    return s;
  }
};

// One screen cell: one character (a Unicode scalar value) and its style.
struct Cell {
  char32_t ch = U' ';
  Style style{};

  bool operator==(const Cell&) const = default;
  // The character as UTF-8.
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

  constexpr int left() const { return x; }
  constexpr int top() const { return y; }
  constexpr int right() const { return x + width; }
  constexpr int bottom() const { return y + height; }
  constexpr bool is_empty() const { return width <= 0 || height <= 0; }
  constexpr bool contains(int px, int py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }

  // Shrunk by the margins on each side (1, 1 leaves the inside of a border); never negative.
  Rect inner(int horizontal = 1, int vertical = 1) const;
  // The common part of both rectangles (empty, at this rectangle's corner, when they do not
  // overlap).
  Rect intersection(const Rect& other) const;
  // Moved inside bounds, keeping its size where possible and shrinking where not.
  Rect clamped_into(const Rect& bounds) const;
  // Row i of this rectangle as a one-row rectangle (empty when out of range).
  Rect row(int i) const;
};

// The middle of three bands of (100 - p) / 2, p and (100 - p) / 2 per cent (integer division),
// first over the height, then over the width of that band. Used to place popups.
Rect centered_rect(int width_percent, int height_percent, const Rect& area);

// A grid of cells with an optional cursor position. Every write is clipped to the grid, so
// no coordinate can make drawing fail, and no control character ever enters a cell (each
// becomes U+FFFD) so nothing drawn can reach the terminal as an escape sequence.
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
  void set_cell(int x, int y, const Cell& cell);
  void set_char(int x, int y, char32_t ch, const Style& style);

  // Writes the text one character per cell from (x, y) to the right, at most max_chars
  // characters, clipped at the grid's edges; invalid UTF-8 and control characters become
  // U+FFFD. Returns the column after the last character placed (stops at the right edge).
  int set_string(int x, int y, std::string_view text, const Style& style, int max_chars = INT_MAX);

  // Every cell of the part of rect inside the grid set to cell.
  void fill(const Rect& rect, const Cell& cell);
  // Every cell of rect reset to a blank cell without colour.
  void clear(const Rect& rect);
  void clear() { clear(area()); }
  void set_style(const Rect& rect, const StylePatch& patch);

  // The terminal cursor is shown at the position when one is set, hidden otherwise. A position
  // outside the grid leaves the cursor hidden.
  void set_cursor(int x, int y);
  void hide_cursor() { cursor_.reset(); }
  std::optional<Position> cursor() const { return cursor_; }

  // Each row as plain text, every cell one character (trailing blanks kept).
  std::vector<std::string> to_lines() const;

  bool operator==(const Buffer&) const = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
  std::optional<Position> cursor_;
};

// The character itself, or U+FFFD for a control character (C0, DEL, C1), a surrogate or a
// value beyond U+10FFFF.
char32_t sanitize_char(char32_t ch);

}  // namespace tarnwick::ui
