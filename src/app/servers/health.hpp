#pragma once

#include "app/core/app.hpp"

// The matrix's health operations: scans, pings and reboots of the selected server or of the
// tab's matching servers. Each checks its preconditions, starts its jobs and sets one status
// text; results arrive through drain_events.
namespace tarnwick::app {

// c (light) and f (full, with updates): the selected server.
void scan_selected(App& app, bool full);
// C and F: every active matching server of the tab.
void scan_tab(App& app, bool full);

// g and G: need neither the vault nor an active server.
void ping_selected(App& app);
void ping_tab(App& app);

// b: asks "Reboot this server? (y/n)" for an active selected server, which it captures.
void ask_reboot_selected(App& app);
// B: asks for the tab's name when an active matching server exists, capturing those servers.
void ask_reboot_tab(App& app);
// y in the b dialog: reboots the captured server when it is still there and active.
void reboot_confirmed(App& app);
// The typed tab name of the B prompt: reboots the captured servers that are still there and
// active when it is the captured tab's name exactly.
void submit_reboot_all(App& app);

// i on a server row: the server's information pane.
void open_info_pane(App& app);
// Rebuilds the open information pane from the loaded fleet and the stored history; the pane
// stays as it was when its server is no longer in the current tab.
void refresh_info_pane(App& app);
// u in the information pane: closes it, selects the server's row and checks its updates.
void update_from_info_pane(App& app);

}  // namespace tarnwick::app
