/*
 * Draws the settings panel as a list of key hints. The tab's options come first when a tab is
 * selected, then the master password, collector and backup keys, and a closing hint. When the box
 * is too short, empty lines are dropped from the bottom up, and then the hint.
 */
#include <fmt/format.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "ui/palette.hpp"
#include "ui/panels.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

// Shorthands for a one-span line in the plain or bold style.
Line plain(std::string text) { return Line{Span{std::move(text), palette::PLAIN}}; }
Line bold(std::string text) { return Line{Span{std::move(text), palette::BOLD}}; }

}  // namespace

void draw_settings(Buffer& buf, const Rect& area, const model::AppState& state,
                   const Masking& masking) {
  const Rect inner =
      draw_box(buf, area, palette::border(main_area_focused(state)), " Settings ", palette::PLAIN);
  if (inner.is_empty()) return;
  std::vector<Line> lines;
  // Without a current tab, its name, sudo and login user lines are left out, and the list starts
  // with the empty line below.
  if (const store::Tab* tab = state.tab()) {
    lines.push_back(bold("Tab: " + shown_text(tab->name, masking)));
    lines.push_back({});
    lines.push_back(plain(fmt::format("  s   sudo: {}", tab->sudo ? "on" : "off")));
    lines.push_back(plain(fmt::format("  u   tab default login user: {}",
                                      shown_user(tab->ssh_user, state.incognito))));
    // The password is never shown, only whether one is set.
    lines.push_back(plain(fmt::format("  p   tab default sudo password: {}",
                                      tab->has_sudo_password ? "set" : "not set")));
  }
  lines.push_back({});
  lines.push_back(plain(
      fmt::format("  m   master password: {}", state.master_password_set ? "set" : "not set")));
  lines.push_back({});
  lines.push_back(bold("History collector (this tab's servers):"));
  lines.push_back(plain("  c   deploy / refresh the daily collector on all servers"));
  lines.push_back(plain("  x   clear the server-side history spool (archive is kept)"));
  lines.push_back({});
  lines.push_back(bold("Backup (everything, passwords stay sealed):"));
  lines.push_back(plain("  e   export to a file"));
  lines.push_back(plain("  i   restore from a file (replaces everything here)"));
  lines.push_back({});
  lines.push_back(
      Line{Span{"Import servers with 'a' on the main view. Esc to go back.", palette::SECONDARY}});
  // A short panel gives up its empty lines, the last first, then the closing hint, so that
  // every key stays in view.
  const auto fits = [&] {
    // Counts wrapped rows, not lines, so a line that wraps on a narrow box counts more than once.
    // cmp_less_equal compares the unsigned row count with the signed height without conversion
    // surprises.
    return std::cmp_less_equal(wrap_lines(lines, inner.width).size(), inner.height);
  };
  // Walks from the last line up and stops as soon as the lines fit. Erasing at i leaves lower
  // indices valid. With a tab, 17 unwrapped lines and a height of 15, the empty lines at 15 and
  // then 11 go, leaving 15 lines.
  for (std::size_t i = lines.size(); i-- > 0 && !fits();) {
    if (lines[i].empty()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The hint is the last line, because it is never empty. Any rows still too many after this are
  // cut by draw_paragraph at the box's height.
  if (!fits()) lines.pop_back();
  draw_paragraph(buf, inner, lines);
}

}  // namespace tarnwick::ui
