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

// i: asks for the file to restore. Enter starts reading it on a thread of its own, while the
// status line shows how far it got; once read (and no prompt is open), an empty store is
// restored at once, any other asks for REPLACE first. A restore of a file with a master
// password asks for it next. One read at a time: i says so while one runs.
void open_restore_prompt(App& app);
void submit_restore_path(App& app);
void submit_confirm_replace(App& app);

// Whether a read of an export file runs and has not been cancelled.
bool import_running(const App& app);
// Esc while a read runs: stops it ("Import cancelled."); the store is left as it is.
void cancel_import(App& app);
// Called by the event loop every iteration: shows the progress of a running read, and goes
// on with its result once it is in. True when the state changed.
bool follow_import(App& app);

}  // namespace tarnwick::app
