#pragma once

#include <cstddef>
#include <optional>

#include "model/state.hpp"

// Counts over the current tab that the screens show. Counting walks every account of the tab,
// so it is done when the model, the filter or the active key changes, not for every frame.
namespace tarnwick::model {

// Whether the server lacks the key: it has accounts and none of them holds the key. No
// verdict (nullopt) without accounts or without a key.
std::optional<bool> lacks_key(const store::Server& server, const store::KeyringKey* key);

// Counts the current tab's servers now.
ServerCounts count_servers(const AppState& state);

// Keeps the counts in the state for the frames to come; does nothing while what they depend on
// is unchanged.
void update_counts(AppState& state);

// The kept counts while they still describe the state, otherwise counted now.
ServerCounts current_counts(const AppState& state);

}  // namespace tarnwick::model
