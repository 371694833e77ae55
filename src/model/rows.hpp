#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/state.hpp"

// The visible rows of the current tab and the selection among them, kept by identity.
namespace tarnwick::model {

// Which row is selected, by identity: the server and, on an account row, the account's name.
struct Selection {
  std::int64_t server_id = 0;
  std::optional<std::string> account;
};

// Nothing when the rows no longer describe the current tab (another tab was chosen, or the
// fleet changed underneath them).
std::optional<Selection> selection_of(const AppState& state);

// Rebuilds the rows and puts the cursor on the selection when it is still shown; otherwise
// the cursor keeps its place, clamped. Clamps active_key too.
void rebuild_rows_keeping(AppState& state, const std::optional<Selection>& selection);

}  // namespace tarnwick::model
