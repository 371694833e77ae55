#pragma once

#include <cstdint>
#include <optional>

#include "app/core/app.hpp"
#include "store/records.hpp"
#include "util/error.hpp"

// Storing the sudo passwords typed into the password prompts, sealed under the master key.
namespace tarnwick::app {

// The typed password sealed under the master key, or nothing (NULL) when none was typed.
// Needs the vault unlocked.
[[nodiscard]] util::Result<std::optional<store::Blob>> seal_typed_password(const AppState& state);

// Stores the typed password as the sudo password of the selected row's server and reloads.
// Returns that server's id, or nothing when no server is selected, the vault is locked or the
// sealing failed (shown in the status line).
std::optional<std::int64_t> save_server_sudo_password(App& app);

}  // namespace tarnwick::app
