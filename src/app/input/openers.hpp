#pragma once

#include <ctime>
#include <string>

#include "app/core/app.hpp"

// The keys that open prompts, with the guards each checks first, and the settings panel's
// direct actions.
namespace tarnwick::app {

inline constexpr const char* NEEDS_MASTER = "Set a master password first (Settings → m).";

// Fleet matrix.
void open_server_sudo(App& app);     // p
void open_server_user(App& app);     // u
void open_paste_hosts(App& app);     // a
void open_new_tab(App& app);         // n
void open_rename_tab(App& app);      // F2
void open_paste_keys(App& app);      // a in the keys panel
void open_server_comment(App& app);  // e in the info pane

// Settings panel.
void toggle_tab_sudo(App& app);                      // s
void open_tab_user(App& app);                        // u
void open_tab_sudo(App& app);                        // p
void open_new_master(App& app);                      // m
void open_export_prompt(App& app, std::time_t now);  // e
void open_restore_prompt(App& app);                  // i

// "~/tarnwick-{date}.toml" with the local date of `now`.
std::string default_export_path(std::time_t now);

}  // namespace tarnwick::app
