#pragma once

#include "app/core/app.hpp"

// The settings panel and the current tab's own settings in it: sudo, default login user and
// default sudo password. The panel's other keys belong to the master password, the history
// collector and the backup.
namespace tarnwick::app {

// s on the matrix opens the panel; Esc and q close it.
void open_settings(App& app);
void close_settings(App& app);

// s: switches the tab's sudo mode on or off (stored), reloads.
void toggle_tab_sudo(App& app);

// u: asks for the tab's default login user; a non-empty answer is stored.
void open_tab_user(App& app);
void submit_tab_user(App& app);

// p: asks for the tab's default sudo password once the vault is open, else says how to open
// it. The answer is stored sealed ("Tab default password saved."); an empty one clears it.
void open_tab_sudo(App& app);
void submit_tab_sudo(App& app);

}  // namespace tarnwick::app
