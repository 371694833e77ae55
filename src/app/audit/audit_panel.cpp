/*
 * Builds the audit panel's rows from log entries and scrolls them. Scrolling is clamped against
 * the rows that pass the current filter, not against all rows.
 */
#include "app/audit/audit_panel.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::app {
namespace {

// One page: the rows the screen leaves the panel, less its border and heading, at least one.
std::size_t page(const App& app) {
  // A screen 30 rows high gives pages of 21 rows; 9 rows or fewer give 1.
  return static_cast<std::size_t>(std::max(app.screen.height - 9, 1));
}

void scroll_by(App& app, long long delta) {
  if (!app.state.audit_panel) return;
  // The filtered count is worked out on each scroll, so a changed filter takes effect at the next
  // key.
  const std::size_t shown =
      model::filtered_audit_rows(*app.state.audit_panel, app.state.filter).size();
  app.state.audit_panel->scroll = step_clamped(app.state.audit_panel->scroll, delta, shown);
}

// "2026-12-14T15:53:08Z" as "2026-12-14 15:53:08".
std::string shown_time(std::string time) {
  // Only a 20-character text with 'T' at index 10 and a final 'Z' is reshaped; any other text is
  // shown unchanged.
  if (time.size() == 20 && time[10] == 'T' && time.back() == 'Z') {
    time[10] = ' ';
    time.pop_back();
  }
  return time;
}

}  // namespace

model::AuditRow audit_row(const audit::Entry& entry) {
  model::AuditRow row;
  row.time = shown_time(entry.time);
  row.action = entry.action;
  row.server = entry.server;
  row.address = entry.address;
  row.account = entry.account.value_or("");
  if (entry.group) {
    // The group follows the account in parentheses, as "alice (wheel)", or stands alone as
    // "(wheel)".
    if (!row.account.empty()) row.account += ' ';
    row.account.append("(").append(*entry.group).append(")");
  }
  row.key = entry.key.value_or("");
  row.outcome = std::string(audit::outcome_name(entry.outcome));
  row.error = entry.error.value_or("");
  return row;
}

void open_audit_panel(App& app) {
  model::AuditPanel panel;
  // When the read fails, the panel still opens, with no rows and the error.
  if (auto entries = app.audit_log.newest(model::AUDIT_PANEL_ROWS); entries) {
    for (const audit::Entry& entry : *entries) panel.rows.push_back(audit_row(entry));
  } else {
    panel.error = entries.error().chain();
  }
  app.state.audit_panel = std::move(panel);
}

void close_audit_panel(App& app) { app.state.audit_panel.reset(); }

void audit_panel_up(App& app) { scroll_by(app, -1); }

void audit_panel_down(App& app) { scroll_by(app, 1); }

void audit_panel_page_up(App& app) { scroll_by(app, -static_cast<long long>(page(app))); }

void audit_panel_page_down(App& app) { scroll_by(app, static_cast<long long>(page(app))); }

}  // namespace tarnwick::app
