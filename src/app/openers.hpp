#pragma once

#include <ctime>
#include <string>

#include "app/state.hpp"

// The keys that open prompts, with the guards each checks first, and the settings panel's
// direct actions.
namespace tarnwick::app {

inline constexpr const char* NEEDS_MASTER = "Set a master password first (Settings → m).";

// Fleet matrix.
void open_server_sudo(AppState& state);     // p
void open_server_user(AppState& state);     // u
void open_paste_hosts(AppState& state);     // a
void open_new_tab(AppState& state);         // n
void open_rename_tab(AppState& state);      // F2
void open_paste_keys(AppState& state);      // a in the keys panel
void open_server_comment(AppState& state);  // e in the info pane

// Settings panel.
void toggle_tab_sudo(AppState& state);  // s
void open_tab_user(AppState& state);    // u
void open_tab_sudo(AppState& state);    // p
void open_new_master(AppState& state);  // m
// c and x: the collector prompts, for an unlocked vault and a tab with servers.
void open_collector_prompt(AppState& state, Mode mode);
void open_export_prompt(AppState& state, std::time_t now);  // e
void open_restore_prompt(AppState& state);                  // i

// "~/tarnwick-{date}.toml" with the local date of `now`.
std::string default_export_path(std::time_t now);

}  // namespace tarnwick::app
