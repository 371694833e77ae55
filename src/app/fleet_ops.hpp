#pragma once

#include "app/state.hpp"

// The matrix's health operations: scans, pings and reboots of the selected server or of the
// tab's matching servers. Each checks its preconditions, starts its jobs and sets one status
// text; results arrive through drain_events.
namespace tarnwick::app {

// c (light) and f (full, with updates): the selected server.
void scan_selected(AppState& state, bool full);
// C and F: every active matching server of the tab.
void scan_tab(AppState& state, bool full);

// g and G: need neither the vault nor an active server.
void ping_selected(AppState& state);
void ping_tab(AppState& state);

// b: asks "Reboot this server? (y/n)" for an active selected server.
void ask_reboot_selected(AppState& state);
// B: asks for the tab's name when an active matching server exists.
void ask_reboot_tab(AppState& state);
// y in the b dialog: reboots the selected server when it is active and matches the filter.
void reboot_selected(AppState& state);
// The typed tab name of the B prompt: reboots every active matching server when it is the
// current tab's name exactly.
void submit_reboot_all(AppState& state);

// i on a server row: the server's information pane.
void open_info_pane(AppState& state);
// Rebuilds the open information pane from the loaded fleet and the stored history; the pane
// stays as it was when its server is no longer in the current tab.
void refresh_info_pane(AppState& state);
// u in the information pane: closes it, selects the server's row and checks its updates.
void update_from_info_pane(AppState& state);

}  // namespace tarnwick::app
