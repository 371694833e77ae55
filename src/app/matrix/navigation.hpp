#pragma once

#include <cstddef>

#include "app/core/app.hpp"

// The fleet matrix's own actions: what the keys of the matrix and the confirmations of its
// dialogs do to the state and the store.
namespace tarnwick::app {

// d: asks "Delete this server? (y/n)" for the selected row's server, which it captures.
void ask_delete_server(App& app);
// y: soft-deletes the captured server when it is still in the current tab and reloads
// ("Server deleted."). Results of the jobs running until then are dropped.
void delete_confirmed_server(App& app);

// D: asks to delete the current tab, which it captures.
void ask_delete_tab(App& app);
// y: soft-deletes the captured tab when it is still the current one, unless it is the last
// live one ("Can't delete the last tab."), then shows the tab to its left (or the new first
// tab) from its first row.
void delete_confirmed_tab(App& app);

// Collapses or expands the server of the selected server row: stored, applied to the loaded
// server, rows rebuilt. A failing write is ignored.
void set_selected_collapsed(App& app, bool collapsed);

// Collapses every server of the current tab when any is expanded, else expands them all; one
// statement for the whole tab; cursor back to the first row.
void toggle_collapse_all(App& app);

// Flips the missing-key marks and stores the setting in meta "mark_missing".
void toggle_mark_missing(App& app);

// Shows tab `index` from its first row; nothing when there is no such tab.
void switch_tab(App& app, std::size_t index);

// Opens the list of the selected account's authorized keys.
void open_key_view(App& app);

// Adopts the key under the account key list's cursor: asks for its keyring name unless the
// keyring already has it.
void adopt_listed_key(App& app);

}  // namespace tarnwick::app
