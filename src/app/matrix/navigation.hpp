#pragma once

#include "app/core/app.hpp"

// Moving around the fleet matrix and what it shows: the cursor, collapsing servers, the marks
// and masks, the help and the keys panel's focus, and leaving.
namespace tarnwick::app {

// Up, Down (one row), PageUp, PageDown (ten), Home, End: the cursor, clamped.
void cursor_up(App& app);
void cursor_down(App& app);
void cursor_page_up(App& app);
void cursor_page_down(App& app);
void cursor_first(App& app);
void cursor_last(App& app);

// Left and Right: on a server row collapse or expand that server (stored, applied to the loaded
// server, rows rebuilt; a failing write is ignored); on an account row the active key column.
void move_left(App& app);
void move_right(App& app);

// t: collapses every server of the current tab when any is expanded, else expands them all;
// one statement for the whole tab; cursor back to the first row.
void toggle_collapse_all(App& app);

// *: flips the missing-key marks and stores the setting in meta "mark_missing".
void toggle_mark_missing(App& app);

// I, anywhere but in a prompt or the filter: masks host names, addresses and users, or not.
void toggle_incognito(App& app);

// i: a server row's information pane, an account row's key list.
void inspect_selected(App& app);

// ?: the help overlay from its top.
void open_help(App& app);

// k: the keys panel takes the keys.
void focus_keys_panel(App& app);

// Esc: clears the filter when there is one ("Filter cleared."), else quits as q does.
void escape_matrix(App& app);

}  // namespace tarnwick::app
