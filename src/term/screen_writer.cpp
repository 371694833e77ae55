#include "term/screen_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "term/write.hpp"
#include "util/utf8.hpp"

namespace tarnwick::term {
namespace {

void append_int(std::string& out, int n) { out += std::to_string(n); }

void cup(std::string& out, int x, int y) {
  out += "\x1b[";
  append_int(out, y + 1);
  out += ';';
  append_int(out, x + 1);
  out += 'H';
}

// Whether the terminal advances the cursor by exactly one column for the character. Wide
// (East Asian, emoji) and zero-width characters break the one-cell-per-character grid, so
// the writer repositions the cursor after them.
bool single_width(char32_t c) {
  if (c < 0x300) return true;
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x20D0 && c <= 0x20FF) ||
      (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F)) {
    return false;
  }
  return !((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD));
}

constexpr std::array<int, 6> CUBE_LEVELS{0, 95, 135, 175, 215, 255};

int nearest_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(CUBE_LEVELS[i] - v) < std::abs(CUBE_LEVELS[best] - v)) best = i;
  }
  return best;
}

int distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

}  // namespace

ColorMode color_mode_from_colorterm(std::string_view colorterm) {
  return colorterm == "truecolor" || colorterm == "24bit" ? ColorMode::TrueColor
                                                          : ColorMode::Indexed256;
}

ColorMode color_mode_from_env() {
  const char* value = std::getenv("COLORTERM");
  return color_mode_from_colorterm(value ? value : "");
}

std::uint8_t nearest_xterm256(ui::Rgb rgb) {
  const int r = rgb.r, g = rgb.g, b = rgb.b;
  const int ri = nearest_level(r), gi = nearest_level(g), bi = nearest_level(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cube_dist = distance(r, g, b, CUBE_LEVELS[ri], CUBE_LEVELS[gi], CUBE_LEVELS[bi]);
  // Grey ramp 232..255: 8, 18, ..., 238.
  const int grey_index = std::clamp(((r + g + b) / 3 - 8 + 5) / 10, 0, 23);
  const int grey = 8 + 10 * grey_index;
  const int grey_dist = distance(r, g, b, grey, grey, grey);
  return static_cast<std::uint8_t>(grey_dist < cube_dist ? 232 + grey_index : cube);
}

void ScreenWriter::color(std::string& out, const ui::Color& c, bool background) const {
  switch (c.kind()) {
    case ui::Color::Kind::Default:
      out += background ? "49" : "39";
      return;
    case ui::Color::Kind::Named: {
      const int i = static_cast<int>(c.named());
      append_int(out, (i < 8 ? 30 + i : 90 + i - 8) + (background ? 10 : 0));
      return;
    }
    case ui::Color::Kind::Rgb: {
      const ui::Rgb v = c.rgb_value();
      out += background ? "48;" : "38;";
      if (mode_ == ColorMode::TrueColor) {
        out += "2;";
        append_int(out, v.r);
        out += ';';
        append_int(out, v.g);
        out += ';';
        append_int(out, v.b);
      } else {
        out += "5;";
        append_int(out, nearest_xterm256(v));
      }
      return;
    }
  }
}

// Moves the terminal's attributes to style, sending only what changes.
void ScreenWriter::sgr(std::string& out, const ui::Style& style) {
  if (pen_ && *pen_ == style) return;
  std::string params;
  auto add = [&params] {
    if (!params.empty()) params += ';';
  };
  // From unknown attributes: reset, then set what differs from the defaults.
  const ui::Style from = pen_.value_or(ui::Style{});
  if (!pen_) params = "0";
  if (style.bold != from.bold) {
    add();
    params += style.bold ? "1" : "22";
  }
  if (style.reversed != from.reversed) {
    add();
    params += style.reversed ? "7" : "27";
  }
  if (style.fg != from.fg) {
    add();
    color(params, style.fg, false);
  }
  if (style.bg != from.bg) {
    add();
    color(params, style.bg, true);
  }
  out += "\x1b[";
  out += params;
  out += 'm';
  pen_ = style;
}

std::string ScreenWriter::render(const ui::Buffer& next) {
  std::string out;
  const bool full = !valid_ || prev_.width() != next.width() || prev_.height() != next.height();
  if (full) {
    pen_.reset();
    sgr(out, ui::Style{});
    out += "\x1b[2J";
  }
  const ui::Cell blank{};
  ui::Position pos{-1, -1};  // the terminal cursor; -1 when unknown
  for (int y = 0; y < next.height(); ++y) {
    bool force = false;  // the previous cell's character upset the columns
    for (int x = 0; x < next.width(); ++x) {
      const ui::Cell& cell = *next.cell(x, y);
      const ui::Cell& old = full ? blank : *prev_.cell(x, y);
      const bool changed = cell != old;
      if (!changed && !force) continue;
      force = false;
      if (pos.x != x || pos.y != y) cup(out, x, y);
      sgr(out, cell.style);
      const char32_t ch = ui::sanitize_char(cell.ch);
      out += util::encode_utf8(ch);
      if (single_width(ch) && x + 1 < next.width()) {
        pos = ui::Position{x + 1, y};
      } else {
        pos = ui::Position{-1, -1};
      }
      force = !single_width(ch) || !single_width(old.ch);
    }
  }
  const bool drew = !out.empty();
  if (const auto cursor = next.cursor()) {
    if (drew || cursor_at_ != cursor) cup(out, cursor->x, cursor->y);
    if (cursor_visible_ != true) out += "\x1b[?25h";
  } else if (cursor_visible_ != false) {
    out += "\x1b[?25l";
  }
  cursor_visible_ = next.cursor().has_value();
  cursor_at_ = next.cursor();
  prev_ = next;
  valid_ = true;
  return out;
}

util::Status ScreenWriter::flush(int fd, const ui::Buffer& next) {
  const std::string bytes = render(next);
  if (bytes.empty()) return {};
  if (auto written = write_all(fd, bytes); !written) {
    invalidate();
    return written;
  }
  return {};
}

void ScreenWriter::invalidate() {
  valid_ = false;
  pen_.reset();
  cursor_visible_.reset();
  cursor_at_.reset();
}

}  // namespace tarnwick::term
