#pragma once

#include <cstdint>
#include <string_view>

#include "app/core/app.hpp"
#include "executor/jobs.hpp"
#include "store/store.hpp"
#include "util/error.hpp"
#include "vault/crypto.hpp"

// How the jobs of every kind reach a server: one place fills address, login user and privilege.
namespace tarnwick::app {

// The message of the failure to open a server's sealed sudo password; its cause says why.
inline constexpr std::string_view CANNOT_OPEN_SUDO = "cannot open the sudo password";

// No sudo when the tab runs without it or the login user is exactly "root". Otherwise sudo with
// the server's (else its tab's) sealed password opened under the key. Fails, saying why, when
// the vault is locked (no key), no password is stored, or the stored one cannot be opened.
// Runs on the event-loop thread, which owns the store.
[[nodiscard]] util::Result<executor::Privilege> resolve_privilege(bool tab_sudo,
                                                                  std::string_view login_user,
                                                                  store::Store& store,
                                                                  const vault::MasterKey* key,
                                                                  std::int64_t server_id);

// A server as a run reaches it, under its own tab's settings: its address, effective login user
// and privilege. Fails as resolve_privilege does, or when its tab is not loaded.
[[nodiscard]] util::Result<executor::Endpoint> endpoint_for(App& app, const store::Server& server);

}  // namespace tarnwick::app
