#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/store.hpp"
#include "util/secret.hpp"
#include "vault/crypto.hpp"

namespace tarnwick::app {

// How a run reaches root on one server.
struct Privilege {
  bool use_sudo = false;
  // Present exactly when use_sudo.
  std::optional<util::SecretBytes> sudo_password;
};

// No sudo when the tab runs without it or the login user is "root". Otherwise sudo with the
// server's (else its tab's) sealed password opened under the key; nothing (skip the server)
// when no password is stored, the vault is locked (no key), or the cell cannot be read,
// opened or decoded as UTF-8. Runs on the event-loop thread, which owns the store.
std::optional<Privilege> resolve_privilege(bool tab_sudo, std::string_view login_user,
                                           store::Store& store, const vault::MasterKey* key,
                                           std::int64_t server_id);

}  // namespace tarnwick::app
