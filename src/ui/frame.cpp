/*
 * Draws one full screen from the application state. draw_frame clears the buffer, hides the cursor
 * and splits the height into bands with divide. It then fills the title, the tab bar, the main
 * area for the current view, the footer of key hints and the status line. After those come the
 * info popups, the message log, the audit panel and finally help or the open prompt. Later drawing
 * overwrites earlier, so this order is also the stacking order. One Masking built from the state
 * goes to every part that shows names, and the cursor stays hidden unless a later step sets it,
 * such as the filter line or a prompt with input.
 */
#include "ui/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "model/key_bindings.hpp"
#include "ui/audit_panel.hpp"
#include "ui/dialogs.hpp"
#include "ui/heatmap.hpp"
#include "ui/homes.hpp"
#include "ui/info.hpp"
#include "ui/matrix.hpp"
#include "ui/message_log.hpp"
#include "ui/palette.hpp"
#include "ui/panels.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

constexpr std::string_view HINT_SEPARATOR = " │ ";

struct Bands {
  Rect title;
  Rect tabs;
  Rect main;
  Rect footer;
  Rect status;
};

// Title, spacer, tab bar, spacer, main area (at least 3 rows), spacer, footer (2 rows), status
// line. A short screen gives up the spacers first, then footer rows, then main-area rows, then
// the title and the tab bar; the status line goes last.
Bands divide(const Rect& area) {
  // Bands are listed top to bottom; the enum values index both heights and rects.
  enum { TITLE, SPACER1, TABS, SPACER2, MAIN, SPACER3, FOOTER, STATUS, COUNT };
  std::array<int, COUNT> heights{1, 1, 1, 1, 3, 1, 2, 1};
  // The sum of every band except the main area, whose minimum is 3.
  const int fixed = 8;
  if (area.height >= fixed + 3) {
    // A tall screen gives every extra row to the main area.
    heights[MAIN] = area.height - fixed;
  } else {
    int deficit = fixed + 3 - std::max(area.height, 0);
    // Each step takes rows from one band down to its floor, in this order, until the deficit is
    // gone. Example: 8 rows (deficit 3) lose the three spacers; 5 rows (deficit 6) also bring the
    // footer and the main area down to one row each.
    constexpr std::array<std::pair<int, int>, 10> SHRINK{{{SPACER3, 0},
                                                          {SPACER2, 0},
                                                          {SPACER1, 0},
                                                          {FOOTER, 1},
                                                          {MAIN, 1},
                                                          {FOOTER, 0},
                                                          {TITLE, 0},
                                                          {TABS, 0},
                                                          {MAIN, 0},
                                                          {STATUS, 0}}};
    for (const auto& [band, floor] : SHRINK) {
      const int take = std::min(deficit, heights[band] - floor);
      heights[band] -= take;
      deficit -= take;
    }
  }
  std::array<Rect, COUNT> rects;
  int y = area.y;
  // Bands are stacked from the top; a band of zero height still gets a rect, which draws nothing.
  for (int i = 0; i < COUNT; ++i) {
    rects[i] = Rect{area.x, y, area.width, heights[i]};
    y += heights[i];
  }
  return Bands{rects[TITLE], rects[TABS], rects[MAIN], rects[FOOTER], rects[STATUS]};
}

void draw_title(Buffer& buf, const Rect& area) {
  draw_line(buf, area,
            Line{Span{" tarnwick ", palette::PRODUCT_BADGE},
                 Span{"  user and ssh key manager", palette::PLAIN}});
}

void draw_tab_bar(Buffer& buf, const Rect& area, const model::AppState& state,
                  const Masking& masking) {
  if (area.is_empty()) return;
  Line line;
  for (std::size_t i = 0; i < state.tabs.size(); ++i) {
    // Each name is padded with a space on both sides and one more space separates tabs; the
    // current tab takes the active style.
    if (i > 0) line.push_back(Span{" ", palette::PLAIN});
    line.push_back(Span{fmt::format(" {} ", shown_text(state.tabs[i].name, masking)),
                        i == state.current_tab ? palette::ACTIVE_TAB : palette::SECONDARY});
  }
  if (!state.filter.empty()) {
    const ServerCounts counts = model::current_counts(state);
    // The badge shows the filter and how many servers match out of the total.
    std::string badge = fmt::format(" filter: {} · {}/{} ", shown_text(state.filter, masking),
                                    counts.matching, counts.total);
    const int padding =
        std::max(0, area.width - line_width(line) - static_cast<int>(util::text_columns(badge)));
    line.push_back(Span{std::string(static_cast<std::size_t>(padding), ' '), palette::PLAIN});
    line.push_back(Span{std::move(badge), palette::FILTER_BADGE});
  }
  draw_line(buf, area, line);
}

// Whose hints the footer shows: the screen's, whatever overlay is open.
model::KeyScope footer_scope(const model::AppState& state) {
  // Chosen by the view alone, so a popup or prompt open over the screen leaves the hints
  // unchanged.
  switch (state.view) {
    case model::View::Main:
      return state.keys_focus ? model::KeyScope::KeysPanel : model::KeyScope::Matrix;
    case model::View::Settings:
      return model::KeyScope::Settings;
    case model::View::Heatmap:
      return model::KeyScope::Heatmap;
    case model::View::Homes:
      return model::KeyScope::Homes;
  }
  // Reached only for a view value outside the listed ones.
  return model::KeyScope::Matrix;
}

// Help, quit and the way back are never left out of the footer.
bool kept_hint(std::string_view hint) {
  // Any hint ending in " back" counts as a way back.
  return hint == "? help" || hint == "q quit" || hint.ends_with(" back");
}

// The hints flowed over rows of the width, a row breaking only between two hints (the
// separator is dropped there), so every hint is shown whole.
std::vector<Line> flow_hints(const std::vector<std::string_view>& hints, int width) {
  const int separator = static_cast<int>(util::text_columns(HINT_SEPARATOR));
  std::vector<Line> rows;
  Line line;
  for (const std::string_view hint : hints) {
    const int hint_width = static_cast<int>(util::text_columns(hint));
    // A hint starts a new row when it and the separator would overflow; a row's first hint is
    // placed even if it is wider than the row. Example: width 20 with hints of 8, 8 and 5 columns
    // gives 8+3+8 = 19 on one row, and the last hint starts a second.
    if (!line.empty() && line_width(line) + separator + hint_width > width) {
      rows.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line.push_back(Span{std::string(HINT_SEPARATOR), palette::SEPARATOR});
    line.push_back(Span{std::string(hint), palette::SECONDARY});
  }
  if (!line.empty()) rows.push_back(std::move(line));
  return rows;
}

// When the hints need more rows than the footer has, the last ones that may go are left out
// first, so that help, quit and back stay.
void draw_footer(Buffer& buf, const Rect& area, model::KeyScope scope) {
  if (area.is_empty()) return;
  std::vector<std::string_view> hints;
  // Hints keep the order of footer_hints, filtered to the scope.
  for (const model::FooterHint& footer_hint : model::footer_hints()) {
    if (footer_hint.scope == scope) hints.push_back(footer_hint.text);
  }
  std::vector<Line> rows = flow_hints(hints, area.width);
  // Each pass drops the last hint that is not kept and reflows, so hints vanish from the end
  // first.
  while (std::cmp_greater(rows.size(), area.height)) {
    const auto dropped = std::find_if(hints.rbegin(), hints.rend(),
                                      [](std::string_view hint) { return !kept_hint(hint); });
    // Only kept hints remain: stop, and draw just the rows that fit.
    if (dropped == hints.rend()) break;
    // next(dropped).base() is the forward iterator to the element the reverse iterator points at.
    hints.erase(std::next(dropped).base());
    rows = flow_hints(hints, area.width);
  }
  for (std::size_t i = 0; i < rows.size() && std::cmp_less(i, area.height); ++i) {
    draw_line(buf, area.row(static_cast<int>(i)), rows[i]);
  }
}

void draw_status_line(Buffer& buf, const Rect& area, const model::AppState& state,
                      const Masking& masking) {
  if (area.is_empty()) return;
  // While the filter is being typed, it replaces any status message.
  if (state.filter_editing) {
    const std::string typed =
        fmt::format("/{}", masking.incognito() ? shown_text(state.filter, masking)
                                               : util::printable(state.filter));
    draw_line(buf, area,
              Line{Span{typed, palette::ATTENTION},
                   Span{"  (Enter keeps it · Esc clears)", palette::SECONDARY}});
    // The cursor goes after the typed text, capped at the last column of the line.
    const auto n = static_cast<int>(
        std::min<std::size_t>(util::text_columns(typed), static_cast<std::size_t>(area.width - 1)));
    buf.set_cursor(area.x + n, area.y);
    return;
  }
  // An empty status leaves the line blank, as draw_frame cleared it.
  if (!state.status.empty()) {
    draw_line(buf, area, Line{Span{shown_text(state.status, masking), palette::ACCENT}});
  }
}

void draw_main_area(Buffer& buf, const Rect& area, const model::AppState& state,
                    const Masking& masking) {
  switch (state.view) {
    case model::View::Main:
      draw_main_view(buf, area, state, masking);
      break;
    case model::View::Settings:
      draw_settings(buf, area, state, masking);
      break;
    case model::View::Heatmap:
      draw_heatmap(buf, area, state);
      break;
    case model::View::Homes:
      draw_homes(buf, area, state, masking);
      break;
  }
}

}  // namespace

void draw_frame(Buffer& buf, const model::AppState& state) {
  const Masking masking(state);
  // The whole buffer is cleared each frame, so nothing from the previous frame remains.
  buf.clear();
  buf.hide_cursor();
  const Bands bands = divide(buf.area());
  draw_title(buf, bands.title);
  draw_tab_bar(buf, bands.tabs, state, masking);
  draw_main_area(buf, bands.main, state, masking);
  draw_footer(buf, bands.footer, footer_scope(state));
  draw_status_line(buf, bands.status, state, masking);
  // Overlays in stacking order: each later one draws over the earlier ones.
  draw_info_popups(buf, state, masking);
  draw_message_log(buf, state, masking);
  draw_audit_panel(buf, state, masking);
  if (!state.mode) return;
  // Help and prompts exclude each other and are drawn last, on top of everything; the cursor is
  // hidden again before help is drawn.
  if (*state.mode == model::Mode::Help) {
    buf.hide_cursor();
    draw_help(buf, state);
  } else {
    draw_prompt(buf, state, masking);
  }
}

}  // namespace tarnwick::ui
