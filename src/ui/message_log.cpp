/*
 * Draws the message log popup over the screen while it is open. Each logged status is shown after
 * its local time, starting from the scroll position, and wrapped to the popup's width. It stops at
 * the popup's last row.
 */
#include "ui/message_log.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "ui/palette.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"

namespace tarnwick::ui {
namespace {

// Formats a time as local HH:MM:SS. localtime_r is the reentrant form. If the conversion fails,
// the dashes keep the same eight-column width.
std::string local_time(std::time_t at) {
  std::tm local{};
  if (::localtime_r(&at, &local) == nullptr) return "--:--:--";
  std::array<char, 16> text{};
  // strftime returns 0 when the text does not fit, which would give an empty string; eight
  // characters always fit in 16.
  const std::size_t size = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
  return std::string(text.data(), size);
}

}  // namespace

void draw_message_log(Buffer& buf, const model::AppState& state, const Masking& masking) {
  // An empty scroll position means the popup is closed, so nothing is drawn.
  if (!state.message_log_scroll) return;
  const Rect box = centered_rect(80, 80, buf.area());
  buf.clear(box);
  // It takes the keys unless a prompt or the help is drawn over it.
  const Rect inside = draw_box(buf, box, palette::border(!state.mode),
                               fmt::format(" Messages ({}) ", state.message_log.size()),
                               palette::PLAIN);
  const Rect content = inside.inner(1, 0);
  if (content.is_empty()) return;
  if (state.message_log.empty()) {
    draw_line(buf, content, Line{Span{"No messages yet.", palette::SECONDARY}});
    return;
  }
  // A scroll past the end is clamped to the last entry: scroll 9 with 4 entries starts at index 3.
  // The empty check above keeps size() - 1 from wrapping around.
  const std::size_t first = std::min(*state.message_log_scroll, state.message_log.size() - 1);
  int row = 0;
  for (std::size_t i = first; i < state.message_log.size() && row < content.height; ++i) {
    const model::LoggedStatus& entry = state.message_log[i];
    // Each entry is wrapped on its own, so only its first row carries the time. The text goes
    // through shown_text, which caps its length and masks it in incognito mode.
    const std::vector<Line> lines =
        wrap_lines({Line{Span{local_time(entry.at) + "  ", palette::SECONDARY},
                         Span{shown_text(entry.text, masking), palette::PLAIN}}},
                   content.width);
    for (const Line& line : lines) {
      // Rows stop at the box's height even inside an entry, so the last visible entry may be cut
      // short.
      if (row >= content.height) break;
      draw_line(buf, content.row(row++), line);
    }
  }
}

}  // namespace tarnwick::ui
