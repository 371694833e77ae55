#include <algorithm>

#include "app/state.hpp"
#include "store/queries.hpp"
#include "util/lower.hpp"
#include "util/text.hpp"

namespace tarnwick::app {
namespace {

struct KeyOrder {
  bool grouped = false;
  std::string group;  // lower-cased
  std::string label;  // lower-cased
};

KeyOrder key_order(const std::string& name) {
  const std::size_t sep = name.find("::");
  if (sep == std::string::npos) return {false, {}, util::to_lower(util::trim(name))};
  const std::string_view group = util::trim(std::string_view(name).substr(0, sep));
  const std::string_view label = util::trim(std::string_view(name).substr(sep + 2));
  if (group.empty()) return {false, {}, util::to_lower(label)};
  return {true, util::to_lower(group), util::to_lower(label)};
}

void sort_keyring(std::vector<store::KeyringKey>& keyring) {
  std::vector<std::pair<KeyOrder, store::KeyringKey>> keyed;
  keyed.reserve(keyring.size());
  for (auto& key : keyring) keyed.emplace_back(key_order(key.name), std::move(key));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const KeyOrder& x = a.first;
    const KeyOrder& y = b.first;
    if (x.grouped != y.grouped) return x.grouped;
    if (x.group != y.group) return x.group < y.group;
    return x.label < y.label;
  });
  keyring.clear();
  for (auto& entry : keyed) keyring.push_back(std::move(entry.second));
}

void derive_key(store::AuthorizedKey& key, const std::set<std::string>& keyring_bodies) {
  const auto fields = util::split_whitespace(key.key_line);
  key.key_type = fields.empty() ? std::string() : std::string(fields[0]);
  key.comment.clear();
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (i > 2) key.comment += ' ';
    key.comment += fields[i];
  }
  key.known = keyring_bodies.contains(key.key_body);
}

void derive_server(store::Server& server, const store::Tab& tab, bool unlocked) {
  server.has_own_user = server.ssh_user.has_value();
  server.login_user = server.ssh_user.value_or(tab.ssh_user);
  server.active = unlocked && (!tab.sudo || server.login_user == "root" ||
                               server.has_sudo_password || tab.has_sudo_password);
}

util::Status load_accounts(AppState& state, store::Server& server) {
  auto users = store::load_users(state.store, server.id);
  if (!users) return util::fail(users.error());
  for (store::User& user : *users) {
    auto keys = store::load_authorized_keys(state.store, user.id);
    if (!keys) return util::fail(keys.error());
    user.keys = std::move(*keys);
    user.bodies.clear();
    user.unknown_keys = 0;
    for (store::AuthorizedKey& key : user.keys) {
      derive_key(key, state.keyring_bodies);
      user.bodies.insert(key.key_body);
      if (!key.known) ++user.unknown_keys;
    }
  }
  server.users = std::move(*users);
  return {};
}

void sort_servers(std::vector<store::Server>& servers) {
  std::vector<std::pair<std::string, store::Server>> keyed;
  keyed.reserve(servers.size());
  for (auto& s : servers) keyed.emplace_back(util::to_lower(s.ssh_hostname), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  servers.clear();
  for (auto& entry : keyed) servers.push_back(std::move(entry.second));
}

}  // namespace

util::Status load_snapshot(AppState& state) {
  auto keyring = store::load_keyring(state.store);
  if (!keyring) return util::fail(keyring.error());
  sort_keyring(*keyring);
  state.keyring = std::move(*keyring);
  state.keyring_bodies.clear();
  for (const auto& key : state.keyring) state.keyring_bodies.insert(key.body);

  auto salt = store::meta_get(state.store, "kdf_salt");
  state.master_password_set = salt && salt->has_value();

  auto tabs = store::load_tabs(state.store);
  if (!tabs) return util::fail(tabs.error());
  for (store::Tab& tab : *tabs) {
    auto servers = store::load_servers(state.store, tab.id);
    if (!servers) return util::fail(servers.error());
    for (store::Server& server : *servers) {
      derive_server(server, tab, state.unlocked());
      if (auto loaded = load_accounts(state, server); !loaded) return loaded;
    }
    sort_servers(*servers);
    tab.servers = std::move(*servers);
  }
  state.tabs = std::move(*tabs);
  if (state.current_tab >= state.tabs.size()) {
    state.current_tab = state.tabs.empty() ? 0 : state.tabs.size() - 1;
  }
  rebuild_rows(state);
  return {};
}

void rebuild_rows(AppState& state) {
  state.rows.clear();
  const store::Tab* tab = state.tab();
  if (tab == nullptr || tab->servers.empty()) {
    state.cursor = 0;
  } else {
    for (std::size_t s = 0; s < tab->servers.size(); ++s) {
      const store::Server& server = tab->servers[s];
      if (!matches_filter(server, state.filter)) continue;
      state.rows.push_back({RowKind::Server, s, 0});
      if (server.collapsed) continue;
      for (std::size_t u = 0; u < server.users.size(); ++u) {
        state.rows.push_back({RowKind::Account, s, u});
      }
    }
    if (state.cursor >= state.rows.size()) {
      state.cursor = state.rows.empty() ? 0 : state.rows.size() - 1;
    }
  }
  if (state.active_key >= state.keyring.size()) {
    state.active_key = state.keyring.empty() ? 0 : state.keyring.size() - 1;
  }
}

bool matches_filter(const store::Server& server, std::string_view filter) {
  if (filter.empty()) return true;
  const std::string needle = util::to_lower(filter);
  auto hit = [&](std::string_view text) {
    return util::to_lower(text).find(needle) != std::string::npos;
  };
  if (hit(server.ssh_hostname) || hit(server.ip)) return true;
  if (server.comment && hit(*server.comment)) return true;
  return std::any_of(server.users.begin(), server.users.end(),
                     [&](const store::User& user) { return hit(user.name); });
}

}  // namespace tarnwick::app
