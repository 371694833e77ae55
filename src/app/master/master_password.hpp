#pragma once

#include <optional>

#include "app/core/app.hpp"
#include "store/records.hpp"
#include "util/error.hpp"

// The master password: unlocking the vault at start-up, setting a first one, changing it, and
// sealing the sudo passwords typed into the password prompts under its key.
namespace tarnwick::app {

// Enter at "Master password": "Unlocked." and the key worker starts, or "Wrong master password
// — try again (Esc quits)." with the prompt still open.
void submit_unlock(App& app);

// m in the settings panel: asks for a new master password, then for it again. The second
// answer sets a first one ("Master password set. Actions enabled.", the key worker starts) or
// changes the current one ("Master password changed."); a mismatch asks again from the start.
void open_new_master(App& app);
void submit_new_master(App& app);
void submit_repeat_master(App& app);

// The typed password sealed under the master key, or nothing (NULL) when none was typed.
// Needs the vault unlocked.
[[nodiscard]] util::Result<std::optional<store::Blob>> seal_typed_password(const AppState& state);

}  // namespace tarnwick::app
