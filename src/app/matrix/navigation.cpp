/*
 * Handles the fleet matrix's navigation and display keys on App. These keys move the cursor and
 * the active key column, collapse servers in both the store and the loaded current tab, and flip
 * display settings. Changes to which rows exist update the loaded tab first and then call
 * rebuild_rows, so the rows follow the in-memory servers without a reload. The local helper finds
 * the current tab by index and yields null when that index is out of range.
 */
#include "app/matrix/navigation.hpp"

#include <algorithm>

#include "app/keyring/key_list.hpp"
#include "app/servers/server_info.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

// Rows moved by one PageUp or PageDown.
constexpr long long PAGE = 10;

// step_clamped keeps the cursor inside the rows, so a page step near either end stops at the first
// or last row.
void move_cursor(App& app, long long delta) {
  app.state.cursor = step_clamped(app.state.cursor, delta, app.state.rows.size());
}

// Null when current_tab points past the loaded tabs, for example when no tabs are loaded.
store::Tab* current_tab(App& app) {
  return app.state.current_tab < app.state.tabs.size() ? &app.state.tabs[app.state.current_tab]
                                                       : nullptr;
}

void set_selected_collapsed(App& app, bool collapsed) {
  const Row* row = app.state.selected_row();
  store::Tab* tab = current_tab(app);
  // Only a server row whose index lies inside the current tab's servers can collapse; account rows
  // and stale indexes do nothing.
  if (row == nullptr || row->kind != RowKind::Server || tab == nullptr ||
      row->server >= tab->servers.size()) {
    return;
  }
  store::Server& server = tab->servers[row->server];
  // The flag holds for this run even when it cannot be stored.
  write_succeeded(app, store::set_server_collapsed(app.store, server.id, collapsed));
  server.collapsed = collapsed;
  rebuild_rows(app.state);
}

void left_right(App& app, bool right) {
  const Row* row = app.state.selected_row();
  if (row == nullptr) return;
  // Left passes true and collapses; Right passes false and expands.
  if (row->kind == RowKind::Server) return set_selected_collapsed(app, !right);
  // On any other row the arrows move the active key column, clamped to the keyring size.
  app.state.active_key =
      step_clamped(app.state.active_key, right ? 1 : -1, app.state.keyring.size());
}

}  // namespace

void cursor_up(App& app) { move_cursor(app, -1); }
void cursor_down(App& app) { move_cursor(app, 1); }
void cursor_page_up(App& app) { move_cursor(app, -PAGE); }
void cursor_page_down(App& app) { move_cursor(app, PAGE); }
void cursor_first(App& app) { app.state.cursor = 0; }
void cursor_last(App& app) {
  app.state.cursor = app.state.rows.empty() ? 0 : app.state.rows.size() - 1;
}

void move_left(App& app) { left_right(app, false); }
void move_right(App& app) { left_right(app, true); }

void toggle_collapse_all(App& app) {
  store::Tab* tab = current_tab(app);
  if (tab == nullptr) return;
  // Example: three servers with one expanded gives true, so all three collapse; with all collapsed
  // it gives false and all expand.
  const bool any_expanded = std::any_of(tab->servers.begin(), tab->servers.end(),
                                        [](const store::Server& s) { return !s.collapsed; });
  write_succeeded(app, store::set_tab_collapsed(app.store, tab->id, any_expanded));
  for (store::Server& server : tab->servers) server.collapsed = any_expanded;
  // The cursor goes to the first row because collapsing can remove the row it was on.
  app.state.cursor = 0;
  rebuild_rows(app.state);
}

void toggle_mark_missing(App& app) {
  app.state.mark_missing = !app.state.mark_missing;
  const store::Blob value{static_cast<unsigned char>(app.state.mark_missing ? '1' : '0')};
  // The flag has already flipped in memory, so a failed save keeps the new setting for this run
  // and only reports the failure.
  if (auto saved = store::meta_upsert(app.store, "mark_missing", value); !saved) {
    app.state.status = "Could not save setting: " + store_failure(app, saved.error());
    return;
  }
  app.state.status = app.state.mark_missing
                         ? "Marking servers without the active key (* again to hide)."
                         : "Missing-key marks hidden.";
}

void toggle_incognito(App& app) {
  app.state.incognito = !app.state.incognito;
  app.state.status = app.state.incognito ? "incognito on" : "incognito off";
}

void inspect_selected(App& app) {
  const Row* row = app.state.selected_row();
  if (row != nullptr && row->kind == RowKind::Server) return open_info_pane(app);
  open_key_list(app);
}

void open_help(App& app) {
  app.state.mode = Mode::Help;
  app.state.help_scroll = 0;
}

void focus_keys_panel(App& app) { app.state.keys_focus = true; }

void escape_matrix(App& app) {
  // Esc first clears a non-empty filter; only with an empty filter does it request quitting.
  if (app.state.filter.empty()) return request_quit(app);
  app.state.filter.clear();
  rebuild_rows(app.state);
  app.state.status = "Filter cleared.";
}

}  // namespace tarnwick::app
