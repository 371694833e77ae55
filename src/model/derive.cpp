#include "model/derive.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tarnwick::model {

// The key type (first field) and the comment (fields from the third on, joined with single
// spaces) of a key line. `fields` is kept between lines so that splitting allocates nothing.
void derive_key_fields(store::AuthorizedKey& key, std::vector<std::string_view>& fields) {
  util::split_whitespace(key.key_line, fields);
  key.key_type.assign(fields.empty() ? std::string_view() : fields[0]);
  key.comment.clear();
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (i > 2) key.comment += ' ';
    key.comment += fields[i];
  }
}

void derive_server(store::Server& server, const store::Tab& tab, bool unlocked) {
  server.has_own_user = server.ssh_user.has_value();
  server.login_user = server.ssh_user.value_or(tab.ssh_user);
  server.active = unlocked && (!tab.sudo || server.login_user == "root" ||
                               server.has_sudo_password || tab.has_sudo_password);
}

// The derived values of an account's keys: key type, comment, whether the keyring holds the
// key, the number of keys it does not hold, and the set of bodies.
void derive_user(store::User& user, const std::unordered_set<std::string_view>& keyring,
                 std::vector<std::string_view>& fields) {
  for (store::AuthorizedKey& key : user.keys) {
    derive_key_fields(key, fields);
    key.known = keyring.contains(key.key_body);
    if (!key.known) ++user.unknown_keys;
  }
  user.bodies.resize(user.keys.size());
  for (std::size_t i = 0; i < user.keys.size(); ++i) {
    user.bodies[i] = static_cast<std::uint32_t>(i);
  }
  std::sort(user.bodies.begin(), user.bodies.end(), [&](std::uint32_t a, std::uint32_t b) {
    return user.keys[a].key_body < user.keys[b].key_body;
  });
}

}  // namespace tarnwick::model
