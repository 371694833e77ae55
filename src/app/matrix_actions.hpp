#pragma once

#include <cstddef>

#include "app/state.hpp"

// The fleet matrix's own actions: what the keys of the matrix and the confirmations of its
// dialogs do to the state and the store.
namespace tarnwick::app {

// Soft-deletes the server of the selected row and reloads ("Server deleted."). Nothing when
// no row is selected.
void delete_selected_server(AppState& state);

// Soft-deletes the current tab unless it is the last live one ("Can't delete the last tab."),
// then shows the tab to its left (or the new first tab) from its first row.
void delete_current_tab(AppState& state);

// Collapses or expands the server of the selected server row: stored, applied to the loaded
// server, rows rebuilt. A failing write is ignored.
void set_selected_collapsed(AppState& state, bool collapsed);

// Collapses every server of the current tab when any is expanded, else expands them all; one
// statement for the whole tab; cursor back to the first row.
void toggle_collapse_all(AppState& state);

// Flips the missing-key marks and stores the setting in meta "mark_missing".
void toggle_mark_missing(AppState& state);

// Shows tab `index` from its first row; nothing when there is no such tab.
void switch_tab(AppState& state, std::size_t index);

// Opens the list of the selected account's authorized keys.
void open_key_view(AppState& state);

// Adopts the key under the account key list's cursor: asks for its keyring name unless the
// keyring already has it.
void adopt_listed_key(AppState& state);

}  // namespace tarnwick::app
