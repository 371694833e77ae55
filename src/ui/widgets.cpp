#include "ui/widgets.hpp"

#include <algorithm>
#include <utility>

#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {

int line_width(const Line& line) {
  std::size_t n = 0;
  for (const Span& s : line) n += util::text_columns(s.text);
  return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

int draw_line(Buffer& buf, const Rect& area, const Line& line) {
  int col = area.x;
  if (area.is_empty()) return col;
  for (const Span& s : line) {
    const int room = area.right() - col;
    if (room <= 0) break;
    const int start = col;
    col = buf.set_string(col, area.y, s.text, s.style, room);
    // A span cut short ends the line: nothing may follow a wide glyph left out.
    if (static_cast<std::size_t>(col - start) < util::text_columns(s.text)) break;
  }
  return col;
}

Rect draw_box(Buffer& buf, const Rect& area, const Style& border_style, const Line& title) {
  if (area.is_empty()) return area.inner();
  const int l = area.x;
  const int r = area.right() - 1;
  const int t = area.y;
  const int b = area.bottom() - 1;
  for (int x = l + 1; x < r; ++x) {
    buf.set_char(x, t, U'─', border_style);
    if (b > t) buf.set_char(x, b, U'─', border_style);
  }
  for (int y = t + 1; y < b; ++y) {
    buf.set_char(l, y, U'│', border_style);
    if (r > l) buf.set_char(r, y, U'│', border_style);
  }
  buf.set_char(l, t, U'┌', border_style);
  if (r > l) buf.set_char(r, t, U'┐', border_style);
  if (b > t) {
    buf.set_char(l, b, U'└', border_style);
    if (r > l) buf.set_char(r, b, U'┘', border_style);
  }
  if (area.width > 2) draw_line(buf, Rect{l + 1, t, area.width - 2, 1}, title);
  return area.inner();
}

Rect draw_box(Buffer& buf, const Rect& area, const Style& border_style, const std::string& title,
              const Style& title_style) {
  return draw_box(buf, area, border_style, Line{Span{title, title_style}});
}

namespace {

struct Glyph {
  std::string text;
  std::size_t width;
  std::size_t span;  // index of the span of the input line it came from
};

struct Row {
  std::vector<Glyph> glyphs;
  std::size_t width = 0;

  bool empty() const { return glyphs.empty(); }
  void push(const Glyph& g) {
    glyphs.push_back(g);
    width += g.width;
  }
};

// A word (no break point inside) or a run of spaces at which a row may break.
struct Token {
  enum class Kind { Word, Spaces, Break } kind;
  Row glyphs;
};

std::vector<Token> tokenize(const Line& line) {
  std::vector<Token> tokens;
  auto add = [&tokens](Token::Kind kind, Glyph glyph) {
    if (tokens.empty() || tokens.back().kind != kind) tokens.push_back(Token{kind, {}});
    tokens.back().glyphs.push(glyph);
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::string_view rest = line[i].text;
    for (;;) {
      const std::size_t end = rest.find('\n');
      for (const util::Glyph& g : util::glyphs(rest.substr(0, end))) {
        const bool space = g.code_points == U" " && !line[i].keep_whole;
        add(space ? Token::Kind::Spaces : Token::Kind::Word,
            Glyph{util::encode_utf8(g.code_points), static_cast<std::size_t>(g.width), i});
      }
      if (end == std::string_view::npos) break;
      tokens.push_back(Token{Token::Kind::Break, {}});
      rest.remove_prefix(end + 1);
    }
  }
  return tokens;
}

Line to_line(const Row& row, const Line& source) {
  Line out;
  std::size_t current = SIZE_MAX;
  for (const Glyph& g : row.glyphs) {
    if (g.span != current) {
      out.push_back(Span{"", source[g.span].style});
      current = g.span;
    }
    out.back().text += g.text;
  }
  return out;
}

void wrap_one(const Line& line, std::size_t width, std::vector<Line>& out) {
  std::vector<Row> rows(1);
  bool continuation = false;  // the current row was started by wrapping
  Row pending;                // spaces waiting for the next word

  auto new_row = [&](bool wrapped) {
    rows.emplace_back();
    continuation = wrapped;
    pending = Row{};
  };
  // Appends glyphs, cutting them over as many rows as needed; a glyph is never split.
  auto place = [&](const Row& glyphs) {
    for (const Glyph& g : glyphs.glyphs) {
      if (!rows.back().empty() && rows.back().width + g.width > width) new_row(true);
      rows.back().push(g);
    }
  };

  for (const Token& token : tokenize(line)) {
    switch (token.kind) {
      case Token::Kind::Break:
        new_row(false);
        break;
      case Token::Kind::Spaces:
        if (!(continuation && rows.back().empty())) {
          for (const Glyph& g : token.glyphs.glyphs) pending.push(g);
        }
        break;
      case Token::Kind::Word: {
        // Taken out first: placing them may start a new row, which empties pending.
        const Row spaces = std::exchange(pending, Row{});
        const std::size_t used = rows.back().width;
        if (used + spaces.width + token.glyphs.width <= width || used == 0) {
          place(spaces);
          place(token.glyphs);
        } else {
          new_row(true);
          place(token.glyphs);
        }
        break;
      }
    }
  }
  // Trailing spaces stay where they fit.
  for (const Glyph& g : pending.glyphs) {
    if (rows.back().width + g.width > width) break;
    rows.back().push(g);
  }
  for (const Row& row : rows) out.push_back(to_line(row, line));
}

// The line's spans up to `budget` bytes in all, the last one cut between characters.
Line cut_to_bytes(const Line& line, std::size_t budget) {
  Line out;
  for (const Span& span : line) {
    if (budget == 0) break;
    if (span.text.size() <= budget) {
      out.push_back(span);
      budget -= span.text.size();
      continue;
    }
    std::size_t end = budget;
    while (end > 0 && (static_cast<unsigned char>(span.text[end]) & 0xC0) == 0x80) --end;
    out.push_back(Span{span.text.substr(0, end), span.style, span.keep_whole});
    break;
  }
  return out;
}

}  // namespace

std::vector<Line> wrap_lines(const std::vector<Line>& lines, int width) {
  std::vector<Line> out;
  if (width <= 0) return out;
  for (const Line& line : lines) wrap_one(line, static_cast<std::size_t>(width), out);
  return out;
}

int draw_paragraph(Buffer& buf, const Rect& area, const std::vector<Line>& lines, int max_rows) {
  if (area.is_empty() || max_rows <= 0) return 0;
  const auto limit = static_cast<std::size_t>(std::min(area.height, max_rows));
  // Only what the area can hold is laid out: the rows are full before a line's first
  // cells * 4 bytes are used up (a glyph of one code point takes at most four bytes), and the
  // lines after a full area are not looked at.
  const std::size_t budget =
      static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
  std::vector<Line> rows;
  for (const Line& line : lines) {
    if (rows.size() >= limit) break;
    wrap_one(cut_to_bytes(line, budget), static_cast<std::size_t>(area.width), rows);
  }
  const std::size_t n = std::min(rows.size(), limit);
  for (std::size_t i = 0; i < n; ++i) draw_line(buf, area.row(static_cast<int>(i)), rows[i]);
  return static_cast<int>(n);
}

}  // namespace tarnwick::ui
