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

// b: asks "Reboot this server? (y/n)" for an active selected server, which it captures; y
// reboots it when it is still there and active.
void ask_reboot_selected(App& app);
void reboot_confirmed(App& app);
// B: asks for the tab's name when an active matching server exists, capturing those servers;
// the typed name, when it is the captured tab's exactly, reboots those still there and active.
void ask_reboot_tab(App& app);
void submit_reboot_all(App& app);

}  // namespace tarnwick::app
