/*
 * Turns ui::Buffer frames into the escape bytes that bring the terminal from the previous frame to
 * the next, and maps RGB colours to xterm-256 indexes when 24-bit colour is off. render walks the
 * cells, skips those equal to the previous frame, sends a cursor move only when the last write did
 * not leave the cursor in place, and changes attributes through sgr, which compares against the
 * pen it believes the terminal holds. invalidate forgets that pen, the cursor state and the
 * previous frame's validity, so the next render clears and repaints everything. keep_apart stores
 * fixed indexes for a colour set, and color() looks these up before falling back to
 * nearest_xterm256.
 */
#include "term/screen_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "term/write.hpp"
#include "util/utf8.hpp"

namespace tarnwick::term {
namespace {

void append_int(std::string& out, int n) { out += std::to_string(n); }

// CUP is 1-based with the row first: x=0, y=2 gives "\x1b[3;1H".
void cup(std::string& out, int x, int y) {
  out += "\x1b[";
  append_int(out, y + 1);
  out += ';';
  append_int(out, x + 1);
  out += 'H';
}

constexpr std::array<int, 6> CUBE_LEVELS{0, 95, 135, 175, 215, 255};

// Picks the cube level closest to v. A tie keeps the lower level because the comparison is strict:
// v=115 is 20 from both 95 and 135 and gives index 1.
int nearest_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(CUBE_LEVELS[i] - v) < std::abs(CUBE_LEVELS[best] - v)) best = i;
  }
  return best;
}

// Squared distance; it is only ever compared, so no root is taken.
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
  // The cube index reads ri, gi, bi as base-6 digits: (128,128,128) gives level 2 on each channel,
  // so 16+72+12+2 = 102 at (135,135,135), with distance 147.
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cube_dist = distance(r, g, b, CUBE_LEVELS[ri], CUBE_LEVELS[gi], CUBE_LEVELS[bi]);
  // Grey ramp 232..255: 8, 18, ..., 238.
  const int grey_index = std::clamp(((r + g + b) / 3 - 8 + 5) / 10, 0, 23);
  const int grey = 8 + 10 * grey_index;
  const int grey_dist = distance(r, g, b, grey, grey, grey);
  // For (128,128,128) the grey index is (128-8+5)/10 = 12, grey 128 at distance 0, so 244 beats
  // cube 102. When the distances are equal the cube index is chosen.
  return static_cast<std::uint8_t>(grey_dist < cube_dist ? 232 + grey_index : cube);
}

// Works from darkest to lightest (stable_sort keeps input order among equal lightness), and taken
// starts with black, so no index within APART of black or of an earlier pick is used. Among
// allowed indexes the first lowest distance wins. When none is apart from all taken, best_dist
// stays -1 and the plain nearest index is kept. Two equal colours get different indexes, since the
// first one's value is already taken. Results are stored at the input position i.
std::vector<std::uint8_t> distinct_xterm256(std::span<const ui::Rgb> colours) {
  // Two grey-ramp steps (10 apart on each channel) as a squared distance.
  constexpr int APART = 3 * 20 * 20;
  // Inverse of the index formula: 102 gives i=86, digits 86/36=2, 86/6%6=2, 86%6=2, so
  // (135,135,135); 232 and above are the greys 8+10k.
  auto value = [](int index) {
    if (index >= 232) {
      const int grey = 8 + 10 * (index - 232);
      return ui::Rgb{static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                     static_cast<std::uint8_t>(grey)};
    }
    const int i = index - 16;
    return ui::Rgb{static_cast<std::uint8_t>(CUBE_LEVELS[static_cast<std::size_t>(i / 36)]),
                   static_cast<std::uint8_t>(CUBE_LEVELS[static_cast<std::size_t>(i / 6 % 6)]),
                   static_cast<std::uint8_t>(CUBE_LEVELS[static_cast<std::size_t>(i % 6)])};
  };
  auto dist = [](ui::Rgb a, ui::Rgb b) { return distance(a.r, a.g, a.b, b.r, b.g, b.b); };
  std::vector<std::size_t> order(colours.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto lightness = [&](std::size_t i) { return colours[i].r + colours[i].g + colours[i].b; };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lightness(a) < lightness(b); });
  std::vector<std::uint8_t> chosen(colours.size());
  std::vector<ui::Rgb> taken{ui::Rgb{0, 0, 0}};
  for (const std::size_t i : order) {
    int best = nearest_xterm256(colours[i]);
    int best_dist = -1;
    for (int index = 16; index < 256; ++index) {
      const ui::Rgb v = value(index);
      const bool apart = std::all_of(taken.begin(), taken.end(),
                                     [&](const ui::Rgb& t) { return dist(v, t) >= APART; });
      const int d = dist(v, colours[i]);
      if (apart && (best_dist < 0 || d < best_dist)) {
        best = index;
        best_dist = d;
      }
    }
    chosen[i] = static_cast<std::uint8_t>(best);
    taken.push_back(value(best));
  }
  return chosen;
}

// invalidate is needed because sgr compares Styles, not indexes: without it cells already drawn
// would keep the old indexes and an unchanged pen would send no new colour.
void ScreenWriter::keep_apart(std::span<const ui::Rgb> colours) {
  const std::vector<std::uint8_t> indexes = distinct_xterm256(colours);
  kept_apart_.clear();
  for (std::size_t i = 0; i < colours.size(); ++i) kept_apart_.emplace_back(colours[i], indexes[i]);
  invalidate();
}

// Appends SGR parameters only, without the escape prefix. Named colours 0–7 map to 30–37 and 8–15
// to 90–97, plus 10 for background: named 9 gives 91, or 101 as a background.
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
        // Exact match on the RGB value; colours not in the kept set fall through to their nearest
        // index.
        const auto kept = std::find_if(kept_apart_.begin(), kept_apart_.end(),
                                       [&](const auto& entry) { return entry.first == v; });
        append_int(out, kept != kept_apart_.end() ? kept->second : nearest_xterm256(v));
      }
      return;
    }
  }
}

// Moves the terminal's attributes to style, sending only what changes.
void ScreenWriter::sgr(std::string& out, const ui::Style& style) {
  // With an unknown pen the run starts with "0" and is diffed against the default Style: a bold
  // style with default colours yields "\x1b[0;1m".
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
  // A full redraw happens before the first frame, after invalidate, or when the size changed,
  // since the old cells cannot be compared then.
  const bool full = !valid_ || prev_.width() != next.width() || prev_.height() != next.height();
  if (full) {
    pen_.reset();
    // The pen was just reset, so this sends "\x1b[0m" and the clear that follows fills the screen
    // with default attributes.
    sgr(out, ui::Style{});
    out += "\x1b[2J";
  }
  const ui::Cell blank{};
  ui::Position pos{-1, -1};  // the terminal cursor; -1 when unknown
  for (int y = 0; y < next.height(); ++y) {
    bool force = false;  // the glyph before may have spilled into this cell
    for (int x = 0; x < next.width(); ++x) {
      const ui::Cell& cell = *next.cell(x, y);
      // After the clear every cell is blank, so cells equal to a default Cell are not sent.
      const ui::Cell& old = full ? blank : *prev_.cell(x, y);
      // The right half of a wide glyph is drawn with the glyph.
      if (cell.is_continuation()) continue;
      if (cell == old && !force) continue;
      // The cursor is only moved when the previous write did not leave it at x, y.
      if (pos.x != x || pos.y != y) cup(out, x, y);
      sgr(out, cell.style);
      out += cell.symbol();
      // A terminal whose tables give a glyph another width would put the next cell elsewhere,
      // so after a wide glyph or a cluster the cursor is placed anew.
      const bool plain = cell.width == 1 && cell.marks.empty();
      // The position is only trusted after a width-1 glyph without marks that was not in the last
      // column, where the terminal may hold or wrap the cursor.
      pos = plain && x + 1 < next.width() ? ui::Position{x + 1, y} : ui::Position{-1, -1};
      // A cell with combining marks, now or in the previous frame, may have spilled into the next
      // cell, so that one is redrawn even if unchanged.
      force = !cell.marks.empty() || !old.marks.empty();
    }
  }
  const bool drew = !out.empty();
  if (const auto cursor = next.cursor()) {
    // Drawing moved the terminal's cursor, so after any output it is placed again.
    if (drew || cursor_at_ != cursor) cup(out, cursor->x, cursor->y);
    // An unknown visibility (nullopt) also counts as not shown, so the show sequence is sent.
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

// An unchanged frame renders to no bytes, and nothing is written.
util::Status ScreenWriter::flush(int fd, const ui::Buffer& next) {
  const std::string bytes = render(next);
  if (bytes.empty()) return {};
  if (auto written = write_all(fd, bytes); !written) {
    // After a failed write the screen's contents are unknown, so the next frame is drawn in full.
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
