/*
 * Draws the audit log panel in a box centred over the screen when the state holds one. Rows pass
 * the shared filter first, and the title gives the counts. A read error or an empty result is
 * shown instead of the table. Otherwise a bold header row comes first, followed by entries from
 * the scroll position until the box is full, each with an indented error line when it has one.
 * Server, account, key and error text are masked through Masking when incognito is on.
 */
#include "ui/audit_panel.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/palette.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

constexpr std::size_t TIME = 19;
constexpr std::size_t ACTION = 16;
constexpr std::size_t OUTCOME = 10;

// The widths of the server, account and key columns out of what the fixed ones leave.
struct Widths {
  std::size_t server;
  std::size_t account;
  std::size_t key;
};

Widths widths(int width) {
  // The fixed columns plus 5 spaces, one after each of the five padded cells: 19 + 16 + 10 + 5 =
  // 50. With 100 columns the rest is 50, giving server 20, account 12 and key 12. None drops below
  // 6, even when that overflows a narrow box.
  const std::size_t fixed = TIME + ACTION + OUTCOME + 5;
  const std::size_t rest =
      width > static_cast<int>(fixed) ? static_cast<std::size_t>(width) - fixed : 0;
  return {std::max<std::size_t>(rest * 2 / 5, 6), std::max<std::size_t>(rest / 4, 6),
          std::max<std::size_t>(rest / 4, 6)};
}

std::string cell(std::string text, std::size_t width) {
  // Truncated, then padded to exactly width characters, then followed by one space, so each cell
  // takes width + 1 columns.
  return pad_chars(util::truncate_chars(text, width), width) + " ";
}

// A key name the fleet does not know (deleted since) is masked all the same.
std::string shown_key(const std::string& key, const Masking& masking) {
  if (!masking.incognito() || key.empty()) return util::printable(key);
  const std::string masked = masking.mask(key);
  // When masking gives the key back unchanged, it has no mask for that name, so the plain word
  // "key" is shown instead.
  return masked == key ? "key" : util::printable(masked);
}

Style outcome_style(const std::string& outcome) {
  if (outcome == "ok") return palette::GOOD;
  if (outcome == "queued") return palette::SECONDARY;
  if (outcome == "cancelled") return palette::ATTENTION;
  // Any other outcome, failures included, is drawn in the danger style.
  return palette::DANGER;
}

}  // namespace

void draw_audit_panel(Buffer& buf, const model::AppState& state, const Masking& masking) {
  if (!state.audit_panel) return;
  const model::AuditPanel& panel = *state.audit_panel;
  const std::vector<const model::AuditRow*> rows = model::filtered_audit_rows(panel, state.filter);
  const Rect box = centered_rect(90, 80, buf.area());
  buf.clear(box);
  const std::string title = state.filter.empty()
                                ? fmt::format(" Audit log ({}) ", panel.rows.size())
                                : fmt::format(" Audit log ({} of {}, filter \"{}\") ", rows.size(),
                                              panel.rows.size(), shown_text(state.filter, masking));
  const Rect inside = draw_box(buf, box, palette::border(!state.mode), title, palette::PLAIN);
  const Rect content = inside.inner(1, 0);
  if (content.is_empty()) return;
  if (panel.error) {
    draw_paragraph(buf, content,
                   {Line{Span{"The audit log cannot be read: " + shown_text(*panel.error, masking),
                              palette::DANGER}}});
    return;
  }
  if (rows.empty()) {
    draw_line(
        buf, content,
        Line{Span{panel.rows.empty() ? "No changes logged yet." : "No change matches the filter.",
                  palette::SECONDARY}});
    return;
  }
  const Widths w = widths(content.width);
  draw_line(buf, content.row(0),
            Line{Span{cell("time (UTC)", TIME) + cell("action", ACTION) + cell("server", w.server) +
                          cell("account", w.account) + cell("key", w.key) + "outcome",
                      palette::BOLD}});
  // rows is not empty here, so rows.size() - 1 cannot wrap, and a scroll past the end shows the
  // last row.
  const std::size_t first = std::min(panel.scroll, rows.size() - 1);
  int row = 1;
  // Row 0 holds the header, and the loop stops once the content height is filled.
  for (std::size_t i = first; i < rows.size() && row < content.height; ++i) {
    const model::AuditRow& entry = *rows[i];
    draw_line(
        buf, content.row(row++),
        Line{Span{cell(entry.time, TIME), palette::SECONDARY},
             Span{cell(util::printable(entry.action), ACTION), palette::PLAIN},
             Span{cell(shown_host(entry.server, masking.incognito()), w.server), palette::PLAIN},
             Span{cell(shown_text(entry.account, masking), w.account), palette::PLAIN},
             Span{cell(shown_key(entry.key, masking), w.key), palette::PLAIN},
             Span{entry.outcome, outcome_style(entry.outcome)}});
    // The error on a row of its own, under the action: it is often longer than a column.
    if (!entry.error.empty() && row < content.height) {
      // Indented by TIME + 1, the width of the time cell, so the error starts under the action
      // column.
      draw_line(buf, content.row(row++),
                Line{Span{std::string(TIME + 1, ' ') + shown_text(entry.error, masking),
                          outcome_style(entry.outcome)}});
    }
  }
}

}  // namespace tarnwick::ui
