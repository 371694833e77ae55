#include "ui/buffer.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one character at text[pos], advancing pos past it.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto [c, size] = util::decode_char(text, pos);
  pos += size;
  return c;
}

}  // namespace

char32_t sanitize_char(char32_t ch) {
  if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F)) return REPLACEMENT;
  if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) return REPLACEMENT;
  return ch;
}

std::string Cell::symbol() const { return util::encode_utf8(sanitize_char(ch)); }

Rect Rect::inner(int horizontal, int vertical) const {
  Rect r{x + horizontal, y + vertical, width - 2 * horizontal, height - 2 * vertical};
  r.width = std::max(r.width, 0);
  r.height = std::max(r.height, 0);
  return r;
}

Rect Rect::intersection(const Rect& other) const {
  const int l = std::max(x, other.x);
  const int t = std::max(y, other.y);
  const int r = std::min(right(), other.right());
  const int b = std::min(bottom(), other.bottom());
  if (r <= l || b <= t) return Rect{l, t, 0, 0};
  return Rect{l, t, r - l, b - t};
}

Rect Rect::clamped_into(const Rect& bounds) const {
  Rect r = *this;
  r.width = std::clamp(r.width, 0, std::max(bounds.width, 0));
  r.height = std::clamp(r.height, 0, std::max(bounds.height, 0));
  r.x = std::clamp(r.x, bounds.x, bounds.x + std::max(bounds.width, 0) - r.width);
  r.y = std::clamp(r.y, bounds.y, bounds.y + std::max(bounds.height, 0) - r.height);
  return r;
}

Rect Rect::row(int i) const {
  if (i < 0 || i >= height || width <= 0) return Rect{x, y, 0, 0};
  return Rect{x, y + i, width, 1};
}

namespace {

// Start and length of the middle band of a span split (100 - p) / 2, p, (100 - p) / 2 per
// cent. Cumulative rounding keeps the bands adjacent and inside the span.
std::pair<int, int> middle_band(int start, int length, int percent) {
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
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Cell{});
  cursor_.reset();
}

const Cell* Buffer::cell(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  return &cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(x)];
}

void Buffer::set_cell(int x, int y, const Cell& cell) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Cell& c = cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  c.ch = sanitize_char(cell.ch);
  c.style = cell.style;
}

void Buffer::set_char(int x, int y, char32_t ch, const Style& style) {
  set_cell(x, y, Cell{ch, style});
}

int Buffer::set_string(int x, int y, std::string_view text, const Style& style, int max_chars) {
  int col = x;
  std::size_t pos = 0;
  while (pos < text.size() && max_chars > 0 && col < width_) {
    const char32_t ch = next_char(text, pos);
    --max_chars;
    set_char(col, y, ch, style);
    ++col;
  }
  return col;
}

void Buffer::fill(const Rect& rect, const Cell& cell) {
  const Rect r = rect.intersection(area());
  const Cell clean{sanitize_char(cell.ch), cell.style};
  for (int y = r.y; y < r.bottom(); ++y) {
    for (int x = r.x; x < r.right(); ++x) set_cell(x, y, clean);
  }
}

void Buffer::clear(const Rect& rect) { fill(rect, Cell{}); }

void Buffer::set_style(const Rect& rect, const StylePatch& patch) {
  const Rect r = rect.intersection(area());
  for (int y = r.y; y < r.bottom(); ++y) {
    for (int x = r.x; x < r.right(); ++x) {
      Cell& c = cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(x)];
      c.style = c.style.patched(patch);
    }
  }
}

void Buffer::set_cursor(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    cursor_.reset();
    return;
  }
  cursor_ = Position{x, y};
}

std::vector<std::string> Buffer::to_lines() const {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    std::string line;
    for (int x = 0; x < width_; ++x) line += cell(x, y)->symbol();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tarnwick::ui
