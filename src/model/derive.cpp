/*
 * Computes a server's login user and active flag from its record and tab, and checks each account
 * key against the keyring, building an index of the keys ordered by body.
 */
#include "model/derive.hpp"

#include <algorithm>

namespace tarnwick::model {

void derive_server(store::Server& server, const store::Tab& tab, bool unlocked) {
  server.has_own_user = server.ssh_user.has_value();
  server.login_user = server.ssh_user.value_or(tab.ssh_user);
  server.active = unlocked && (!tab.sudo || server.login_user == "root" ||
                               server.has_sudo_password || tab.has_sudo_password);
}

void derive_user(store::User& user, const std::unordered_set<std::string_view>& keyring) {
  for (store::AuthorizedKey& key : user.keys) {
    key.known = keyring.contains(key.body());
    // unknown_keys is only added to here, so it must be zero on entry for the keys to be counted
    // once.
    if (!key.known) ++user.unknown_keys;
  }
  user.bodies.resize(user.keys.size());
  for (std::size_t i = 0; i < user.keys.size(); ++i) {
    user.bodies[i] = static_cast<std::uint32_t>(i);
  }
  std::sort(user.bodies.begin(), user.bodies.end(), [&](std::uint32_t a, std::uint32_t b) {
    return user.keys[a].body() < user.keys[b].body();
  });
}

}  // namespace tarnwick::model
