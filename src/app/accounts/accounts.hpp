#pragma once

#include <string_view>

#include "app/core/app.hpp"

// Creating accounts (always with the active key), deleting them with their homes, and changing
// their groups, on the selected server (lower-case key) or on every server of the tab where it
// applies (upper-case key). Each opening checks its guards, captures the servers it will act on
// and asks in a text prompt; the submission starts one action job on exactly those servers.
namespace tarnwick::app {

// 1 to 32 bytes: a lower-case ASCII letter or "_" first, then letters, digits, "_" and "-".
bool valid_account_name(std::string_view name);

void open_new_account(App& app, bool all);     // e, E
void open_delete_account(App& app, bool all);  // x, X
void open_group_change(App& app, bool all);    // o, O

void submit_new_account(App& app);
void submit_delete_account(App& app);
void submit_group_change(App& app);

}  // namespace tarnwick::app
