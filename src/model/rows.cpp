/*
 * Builds the flat list of rows the matrix draws for the current tab, and keeps the cursor on the
 * same server or account across rebuilds. selection_of resolves the cursor against the rows still
 * in place, so it has to be read before the fleet or the tab changes.
 */
#include "model/rows.hpp"

#include <optional>
#include <string>

namespace tarnwick::model {
namespace {

// rows_version moves on even when no tab is current. The filter is tested on the server, so its
// accounts show or hide with it. A collapsed server adds only its own row.
void fill_rows(AppState& state) {
  ++state.rows_version;
  state.rows.clear();
  const store::Tab* tab = state.tab();
  if (tab == nullptr) return;
  for (std::size_t s = 0; s < tab->servers.size(); ++s) {
    const store::Server& server = tab->servers[s];
    if (!matches_filter(server, state.filter)) continue;
    state.rows.push_back({RowKind::Server, s, 0, server.id});
    if (server.collapsed) continue;
    for (std::size_t u = 0; u < server.users.size(); ++u) {
      state.rows.push_back({RowKind::Account, s, u, server.id});
    }
  }
}

// Prefers the exact account row, then the server's own row. A selection of account "deploy" on
// server 7 lands on server 7's row when deploy was removed or the server is collapsed. tab is
// dereferenced only for account rows, and fill_rows emits those only when a tab is current.
std::optional<std::size_t> row_of(const AppState& state, const Selection& selection) {
  const store::Tab* tab = state.tab();
  std::optional<std::size_t> server_row;
  for (std::size_t r = 0; r < state.rows.size(); ++r) {
    const Row& row = state.rows[r];
    if (row.server_id != selection.server_id) {
      if (server_row) break;  // a server's rows are contiguous
      continue;
    }
    if (row.kind == RowKind::Server) {
      server_row = r;
      if (!selection.account) return r;
    } else if (tab->servers[row.server].users[row.user].name == *selection.account) {
      return r;
    }
  }
  return server_row;
}

}  // namespace

// Nothing when the rows no longer describe the current tab (another tab was chosen, or the
// fleet changed underneath them).
std::optional<Selection> selection_of(const AppState& state) {
  const Row* row = state.selected_row();
  const store::Server* server = state.selected_server();
  if (row == nullptr || server == nullptr) return std::nullopt;
  Selection selection{server->id, std::nullopt};
  if (row->kind == RowKind::Account) {
    // The row's position can outlast a shrunken account list, so it is checked before indexing.
    if (row->user >= server->users.size()) return std::nullopt;
    selection.account = server->users[row->user].name;
  }
  return selection;
}

void rebuild_rows_keeping(AppState& state, const std::optional<Selection>& selection) {
  fill_rows(state);
  if (state.rows.empty()) {
    state.cursor = 0;
  } else if (auto found = selection ? row_of(state, *selection) : std::nullopt) {
    state.cursor = *found;
  } else if (state.cursor >= state.rows.size()) {
    state.cursor = state.rows.size() - 1;
  }
  if (state.active_key >= state.keyring.size()) {
    state.active_key = state.keyring.empty() ? 0 : state.keyring.size() - 1;
  }
}

void rebuild_rows(AppState& state) { rebuild_rows_keeping(state, selection_of(state)); }

}  // namespace tarnwick::model
