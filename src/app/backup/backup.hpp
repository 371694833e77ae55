#pragma once

#include <ctime>
#include <string>

#include "app/core/app.hpp"

// Export and restore of everything, from the settings panel.
namespace tarnwick::app {

// "~/tarnwick-{date}.toml" with the local date of `now`.
std::string default_export_path(std::time_t now);

// e: asks for the export file, pre-filled with the default path for today; Enter writes it
// ("Exported everything to {}.").
void open_export(App& app);
void open_export_prompt(App& app, std::time_t now);
void submit_export_path(App& app);

// i: asks for the file to restore. Enter reads it; an empty store is restored at once, any
// other asks for REPLACE first. A restore of a file with a master password asks for it next.
void open_restore_prompt(App& app);
void submit_restore_path(App& app);
void submit_confirm_replace(App& app);

}  // namespace tarnwick::app
