/*
 * Performs the fleet matrix's state-changing actions on AppState. Deleting a server or a tab goes
 * through the store and then reloads everything from it. Collapsing and switching tabs instead
 * update the loaded tabs and rebuild the rows directly. open_key_view builds state.key_view from
 * the selected account. adopt_listed_key reads that view and leaves the chosen key in state.adopt
 * for the NameKey prompt.
 */
#include "app/matrix_actions.hpp"

#include <algorithm>

#include "app/routing_detail.hpp"
#include "store/queries.hpp"
#include "textarea/text_input.hpp"

namespace tarnwick::app {
namespace {

store::Tab* current_tab(AppState& state) {
  return state.current_tab < state.tabs.size() ? &state.tabs[state.current_tab] : nullptr;
}

}  // namespace

void delete_selected_server(AppState& state) {
  const store::Server* server = state.selected_server();
  if (server == nullptr) return;
  // A refused delete must not read as done: the reload would show the server still there.
  if (auto deleted = store::delete_server(state.store, server->id); !deleted) {
    state.status = deleted.error().chain();
    return;
  }
  state.status = "Server deleted.";
  detail::reload(state);
}

void delete_current_tab(AppState& state) {
  const store::Tab* tab = state.tab();
  if (tab == nullptr) return;
  // Tabs are counted from the store rather than from state.tabs, so the last-tab rule is checked
  // against what is stored now.
  auto live = store::load_tabs(state.store);
  if (!live) {
    state.status = live.error().chain();
    return;
  }
  // With one stored tab the delete is refused, so at least one tab always remains.
  if (live->size() < 2) {
    state.status = "Can't delete the last tab.";
    return;
  }
  if (auto deleted = store::delete_tab(state.store, tab->id); !deleted) {
    state.status = deleted.error().chain();
    return;
  }
  // Stepping back keeps the index valid after the removal. Deleting tab 2 of 3 shows tab 1;
  // deleting tab 0 stays at index 0, which is now the former second tab.
  if (state.current_tab > 0) --state.current_tab;
  detail::reload(state);
  // The cursor is reset and the rows rebuilt after the reload, so the tab now shown starts at its
  // first row.
  state.cursor = 0;
  rebuild_rows(state);
}

void set_selected_collapsed(AppState& state, bool collapsed) {
  const Row* row = state.selected_row();
  store::Tab* tab = current_tab(state);
  if (row == nullptr || row->kind != RowKind::Server || tab == nullptr ||
      row->server >= tab->servers.size()) {
    return;
  }
  store::Server& server = tab->servers[row->server];
  (void)store::set_server_collapsed(state.store, server.id, collapsed);
  // The loaded flag changes even when the discarded store write failed.
  server.collapsed = collapsed;
  rebuild_rows(state);
}

void toggle_collapse_all(AppState& state) {
  store::Tab* tab = current_tab(state);
  if (tab == nullptr) return;
  const bool any_expanded = std::any_of(tab->servers.begin(), tab->servers.end(),
                                        [](const store::Server& s) { return !s.collapsed; });
  (void)store::set_tab_collapsed(state.store, tab->id, any_expanded);
  // Every loaded server takes the same value that was sent to the store for the whole tab, whether
  // or not that write succeeded.
  for (store::Server& server : tab->servers) server.collapsed = any_expanded;
  state.cursor = 0;
  rebuild_rows(state);
}

void toggle_mark_missing(AppState& state) {
  state.mark_missing = !state.mark_missing;
  const store::Blob value{static_cast<unsigned char>(state.mark_missing ? '1' : '0')};
  if (auto saved = store::meta_upsert(state.store, "mark_missing", value); !saved) {
    state.status = "Could not save setting: " + saved.error().chain();
    return;
  }
  state.status = state.mark_missing ? "Marking servers without the active key (* again to hide)."
                                    : "Missing-key marks hidden.";
}

void switch_tab(AppState& state, std::size_t index) {
  // An index past the tabs, such as 8 with three tabs, leaves the view unchanged.
  if (index >= state.tabs.size()) return;
  state.current_tab = index;
  state.cursor = 0;
  rebuild_rows(state);
}

void open_key_view(AppState& state) {
  const store::User* user = state.selected_user();
  if (user == nullptr) {
    state.status = "Move to a user row to inspect its keys.";
    return;
  }
  KeyView view;
  view.account = user->name;
  for (const store::AuthorizedKey& key : user->keys) {
    view.entries.push_back(
        {key.key_type, key.key_body, key.comment, state.keyring_bodies.contains(key.key_body)});
  }
  state.key_view = std::move(view);
}

void adopt_listed_key(AppState& state) {
  // Nothing happens without an open list, or when the cursor is past its entries, as in an empty
  // list.
  if (!state.key_view || state.key_view->cursor >= state.key_view->entries.size()) return;
  const KeyViewEntry& entry = state.key_view->entries[state.key_view->cursor];
  if (state.keyring_bodies.contains(entry.body)) {
    state.status = "That key is already in your keyring.";
    return;
  }
  state.adopt = AdoptKey{entry.key_type, entry.body, entry.comment};
  // The name prompt starts with the key's comment as its text.
  state.input = textarea::TextInput(entry.comment);
  state.mode = Mode::NameKey;
}

}  // namespace tarnwick::app
