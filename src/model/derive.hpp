#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/records.hpp"

// The values computed from the stored records when they are loaded into the model.
namespace tarnwick::model {

// The login user, whether the server names its own, and whether it is active.
void derive_server(store::Server& server, const store::Tab& tab, bool unlocked);

// The derived values of an account's keys: whether the keyring holds the key, the number of
// keys it does not hold, and the set of bodies. (Type and comment are read once, with the line.)
void derive_user(store::User& user, const std::unordered_set<std::string_view>& keyring);

}  // namespace tarnwick::model
