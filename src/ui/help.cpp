/*
 * Draws the help popup and measures it for scrolling. help_box and content_of place a centred box
 * and the text area inside it. wrapped_help turns the model's help lines into rows wrapped to that
 * width. help_layout and draw_help both use it, so the row count used for scroll limits matches
 * what is drawn. draw_help clamps state.help_scroll and marks the border when rows lie above or
 * below the page.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/key_bindings.hpp"
#include "ui/palette.hpp"
#include "ui/panels.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/columns.hpp"

namespace tarnwick::ui {
namespace {

Line to_line(const model::HelpLine& line) {
  switch (line.kind) {
    case model::HelpLineKind::Note:
      return Line{Span{std::string(line.text), palette::SECONDARY}};
    case model::HelpLineKind::Heading:
      return Line{Span{std::string(line.text), palette::BOLD}};
    case model::HelpLineKind::Key:
      return Line{Span{pad_chars(std::string(line.key), 10), palette::ACCENT},
                  Span{std::string(line.text), palette::PLAIN}};
    // An empty kind falls through to return an empty line.
    case model::HelpLineKind::Empty:
      break;
  }
  return {};
}

Rect help_box(const Rect& screen) { return centered_rect(74, 88, screen); }

Rect content_of(const Rect& box) {
  const Rect inner = box.inner();
  // Leaves two columns on each side and one row at the top, and clamps at zero so that a tiny box
  // gives an empty area.
  return Rect{inner.x + 2, inner.y + 1, std::max(0, inner.width - 4),
              std::max(0, inner.height - 1)};
}

constexpr std::size_t KEY_COLUMNS = 10;
// Below this many columns of text a hanging indent would leave too little room.
constexpr std::size_t LEAST_TEXT_COLUMNS = 10;

// The text wrapped in the columns after `first` (the key, or a note's leading spaces), every
// row after the first indented as far: the key column and a note's indent stay readable.
void wrap_hanging(const Span& first, std::string_view text, Style style, std::size_t width,
                  std::vector<Line>& out) {
  const std::size_t indent = util::text_columns(first.text);
  // Callers pass a width of at least indent plus LEAST_TEXT_COLUMNS, so the width minus the indent
  // stays positive.
  std::vector<Line> rows =
      wrap_lines({Line{Span{std::string(text), style}}}, static_cast<int>(width - indent));
  // Empty text still gives one row, so a key with no text is shown.
  if (rows.empty()) rows.emplace_back();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Line row{i == 0 ? first : Span{std::string(indent, ' '), palette::PLAIN}};
    row.insert(row.end(), rows[i].begin(), rows[i].end());
    out.push_back(std::move(row));
  }
}

std::vector<Line> wrapped_help(int width) {
  std::vector<Line> out;
  if (width <= 0) return out;
  const auto columns = static_cast<std::size_t>(width);
  for (const model::HelpLine& line : model::help_lines()) {
    // The number of leading spaces, or npos when the text is empty or all spaces.
    const std::size_t spaces = line.text.find_first_not_of(' ');
    // Hangs the text after the key only when the key fits its column and at least 10 columns of
    // text remain. Otherwise the whole line wraps as one, for example in a content area narrower
    // than 20 columns.
    if (line.kind == model::HelpLineKind::Key && util::text_columns(line.key) <= KEY_COLUMNS &&
        columns >= KEY_COLUMNS + LEAST_TEXT_COLUMNS) {
      wrap_hanging(Span{pad_chars(std::string(line.key), KEY_COLUMNS), palette::ACCENT},
                   line.text, palette::PLAIN, columns, out);
    } else if (line.kind == model::HelpLineKind::Note && spaces != std::string_view::npos &&
               spaces > 0 && columns >= spaces + LEAST_TEXT_COLUMNS) {
      wrap_hanging(Span{std::string(spaces, ' '), palette::SECONDARY}, line.text.substr(spaces),
                   palette::SECONDARY, columns, out);
    } else {
      for (Line& row : wrap_lines({to_line(line)}, width)) out.push_back(std::move(row));
    }
  }
  return out;
}

// A note in a border of the box, right-aligned before its corner.
void border_note(Buffer& buf, const Rect& box, int y, std::string_view note) {
  const int width = static_cast<int>(util::text_columns(note));
  // The note ends two columns before the right edge. It is left out when it would start within 8
  // columns of the left edge.
  const int x = box.right() - 2 - width;
  if (x <= box.x + 8) return;  // clear of the corner and the title
  draw_line(buf, Rect{x, y, width, 1}, Line{Span{std::string(note), palette::ACCENT}});
}

}  // namespace

HelpLayout help_layout(const Rect& screen) {
  const Rect content = content_of(help_box(screen));
  if (content.is_empty()) return {};
  // The row count depends on the width, so it comes from the same wrapping the drawing uses.
  return HelpLayout{wrapped_help(content.width).size(), static_cast<std::size_t>(content.height)};
}

void draw_help(Buffer& buf, const model::AppState& state) {
  const Rect box = help_box(buf.area());
  buf.clear(box);
  draw_box(buf, box, palette::ACCENT, " Help ", palette::PLAIN);
  const Rect content = content_of(box);
  if (content.is_empty()) return;
  const std::vector<Line> rows = wrapped_help(content.width);
  const auto page = static_cast<std::size_t>(content.height);
  // Example: 30 rows on a page of 10 gives a max_scroll of 20, so a help_scroll of 25 is shown as
  // 20.
  const std::size_t max_scroll = rows.size() > page ? rows.size() - page : 0;
  const std::size_t first = std::min(state.help_scroll, max_scroll);
  for (std::size_t i = 0; i < page && first + i < rows.size(); ++i) {
    draw_line(buf, content.row(static_cast<int>(i)), rows[first + i]);
  }
  // The top note shows when rows are hidden above, and the bottom note when rows are hidden below.
  if (first > 0) border_note(buf, box, box.y, " ↑ more ");
  if (first < max_scroll) border_note(buf, box, box.bottom() - 1, " ↓ more ");
}

}  // namespace tarnwick::ui
