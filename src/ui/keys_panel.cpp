/*
 * Draws the keys panel: every keyring key with its 1-based number, under a header for each run of
 * keys sharing a group, with the active key highlighted. All lines are built first, noting which
 * one holds the active key. When the panel has focus, the active key's fingerprint follows that
 * line. The first line drawn is then chosen so that the active line and its fingerprint stay
 * inside the box.
 */
#include <fmt/format.h>

#include "ui/masking.hpp"
#include "ui/palette.hpp"
#include "ui/panels.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

std::string key_label(const store::KeyringKey& key, std::size_t index, bool incognito) {
  if (incognito) return mask_key_name(index + 1);
  const std::size_t sep = key.name.find("::");
  if (sep == std::string::npos || key_group(key.name).empty()) return util::printable(key.name);
  return util::printable(util::trim(std::string_view(key.name).substr(sep + 2)));
}

// For inner widths below 13 this floors at 6, so a width of 20 gives 14 and a width of 10 gives 6.
std::size_t name_width(int inner_width) {
  const int n = std::max(0, inner_width - 6);
  return n < 7 ? 6 : static_cast<std::size_t>(n);
}

// The selected key's fingerprint under its name, whole, over as many rows as it takes.
std::vector<Line> fingerprint_lines(const store::KeyringKey& key, int inner_width) {
  // Cuts the fingerprint into chunks of room bytes after a 3-space indent: at an inner width of
  // 20, a 50-byte fingerprint takes rows of 17, 17 and 16.
  constexpr int INDENT = 3;
  std::vector<Line> lines;
  const int room = inner_width - INDENT;
  if (key.fingerprint.empty() || room <= 0) return lines;
  const std::string_view text = key.fingerprint;  // ASCII: one column a byte
  for (std::size_t at = 0; at < text.size(); at += static_cast<std::size_t>(room)) {
    lines.push_back(Line{
        Span{std::string(INDENT, ' '), palette::PLAIN},
        Span{std::string(text.substr(at, static_cast<std::size_t>(room))), palette::SECONDARY}});
  }
  return lines;
}

}  // namespace

void draw_keys_panel(Buffer& buf, const Rect& area, const model::AppState& state,
                     const Masking& masking) {
  const bool focused = state.keys_focus && main_area_focused(state);
  const Rect inner = draw_box(buf, area, palette::border(focused),
                              state.keys_focus ? " Keys ▸ " : " Keys (k) ", palette::PLAIN);
  if (inner.is_empty()) return;
  if (state.keyring.empty()) {
    draw_line(buf, inner.row(0), Line{Span{"empty — a add, i ~/.ssh", palette::SECONDARY}});
    return;
  }
  const std::size_t width = name_width(inner.width);
  const store::Tab* tab = state.tab();
  std::vector<Line> lines;
  std::optional<std::size_t> active_line;
  std::string previous_group;
  for (std::size_t i = 0; i < state.keyring.size(); ++i) {
    const store::KeyringKey& key = state.keyring[i];
    std::string group = key_group(key.name);
    // Headers follow runs, so a group that recurs after another group gets a second header. Every
    // header but the first has a blank line before it.
    if (i == 0 || group != previous_group) {
      if (i > 0) lines.emplace_back();
      lines.push_back(
          Line{Span{"── " + (group.empty() ? std::string("other") : shown_text(group, masking)),
                    palette::SECONDARY}});
    }
    previous_group = std::move(group);
    Line line{Span{fmt::format("{:>2} ", i + 1), palette::SECONDARY},
              Span{util::truncate_chars(key_label(key, i, state.incognito), width),
                   Style{.fg = key_colour(i)}}};
    // The star marks the key whose body equals the current tab's own key.
    if (tab != nullptr && tab->self_key && *tab->self_key == key.body) {
      line.push_back(Span{" ★", palette::ATTENTION});
    }
    // This indexes lines, not the keyring, because headers and blank lines sit between keys.
    if (i == state.active_key) active_line = lines.size();
    lines.push_back(std::move(line));
    if (i == state.active_key && state.keys_focus) {
      for (Line& part : fingerprint_lines(key, inner.width)) lines.push_back(std::move(part));
    }
  }
  // Like the matrix rows: from the top, unless the active key's line (and its fingerprint)
  // would fall below the box; then it is the last shown.
  const auto visible = static_cast<std::size_t>(inner.height);
  std::optional<std::size_t> active_end = active_line;
  if (active_line && state.keys_focus) {
    active_end =
        *active_line + fingerprint_lines(state.keyring[state.active_key], inner.width).size();
  }
  const std::size_t first = active_end && *active_end >= visible ? *active_end - visible + 1 : 0;
  for (std::size_t i = 0; i < visible && first + i < lines.size(); ++i) {
    const Rect row = inner.row(static_cast<int>(i));
    if (active_line == first + i) {
      draw_highlighted_line(buf, row, lines[first + i], palette::ACTIVE_KEY_LINE, true);
    } else {
      draw_line(buf, row, lines[first + i]);
    }
  }
}

}  // namespace tarnwick::ui
