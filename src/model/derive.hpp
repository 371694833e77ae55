#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/records.hpp"

// The values computed from the stored records when they are loaded into the model.
namespace tarnwick::model {

// The key type (first field) and the comment (fields from the third on, joined with single
// spaces) of a key line. `fields` is kept between lines so that splitting allocates nothing.
void derive_key_fields(store::AuthorizedKey& key, std::vector<std::string_view>& fields);

// The login user, whether the server names its own, and whether it is active.
void derive_server(store::Server& server, const store::Tab& tab, bool unlocked);

// The derived values of an account's keys: key type, comment, whether the keyring holds the
// key, the number of keys it does not hold, and the set of bodies.
void derive_user(store::User& user, const std::unordered_set<std::string_view>& keyring,
                 std::vector<std::string_view>& fields);

}  // namespace tarnwick::model
