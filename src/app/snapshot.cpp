/*
 * Rebuilds the in-memory fleet from the store: the keyring, whether a master password is set, the
 * tabs with their servers, accounts and authorized keys, and the matrix rows. load_snapshot fills
 * keyring_bodies before load_fleet, because each key's known flag is looked up in those bodies. A
 * server's active flag also depends on whether the vault is unlocked. Servers are then sorted by
 * host name, and rebuild_rows lays out one row per matching server, followed by its accounts
 * unless the server is collapsed, and clamps the cursor and the active key.
 */
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Only the first "::" splits. "Prod :: Deploy" gives group "prod" and label "deploy". ":: x" has
// an empty group and so counts as ungrouped, with label "x".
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
  // Each name is lowered once per key, not once per comparison.
  for (auto& key : keyring) keyed.emplace_back(key_order(key.name), std::move(key));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const KeyOrder& x = a.first;
    const KeyOrder& y = b.first;
    // Grouped keys come before ungrouped ones, then the order is by group and then by label. The
    // stable sort keeps store order for equal names.
    if (x.grouped != y.grouped) return x.grouped;
    if (x.group != y.group) return x.group < y.group;
    return x.label < y.label;
  });
  keyring.clear();
  for (auto& entry : keyed) keyring.push_back(std::move(entry.second));
}

// The key type (first field) and the comment (fields from the third on, joined with single
// spaces) of a key line.
void derive_key_fields(store::AuthorizedKey& key) {
  // Example: "ssh-ed25519 AAAA user@host backup" gives type "ssh-ed25519" and comment "user@host
  // backup". A line with two fields gives an empty comment.
  const auto fields = util::split_whitespace(key.key_line);
  key.key_type = fields.empty() ? std::string() : std::string(fields[0]);
  key.comment.clear();
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (i > 2) key.comment += ' ';
    key.comment += fields[i];
  }
}

void derive_server(store::Server& server, const store::Tab& tab, bool unlocked) {
  server.has_own_user = server.ssh_user.has_value();
  server.login_user = server.ssh_user.value_or(tab.ssh_user);
  // Example: with a tab that needs sudo, user "deploy" and no sudo password on either the tab or
  // the server, the server is inactive. A locked vault makes every server inactive.
  server.active = unlocked && (!tab.sudo || server.login_user == "root" ||
                               server.has_sudo_password || tab.has_sudo_password);
}

// Reads servers, accounts and keys one table at a time and groups them in memory: the lists
// come out as the per-tab, per-server and per-account statements would give them.
util::Status load_fleet(AppState& state, std::vector<store::Tab>& tabs) {
  auto servers = store::load_all_servers(state.store);
  if (!servers) return util::fail(servers.error());
  auto users = store::load_all_users(state.store);
  if (!users) return util::fail(users.error());
  auto keys = store::load_all_authorized_keys(state.store);
  if (!keys) return util::fail(keys.error());

  std::unordered_map<std::int64_t, store::Tab*> tab_by_id;
  for (store::Tab& tab : tabs) tab_by_id.emplace(tab.id, &tab);
  for (store::Server& server : *servers) {
    const auto tab = tab_by_id.find(server.tab_id);
    // Servers whose tab was not loaded are dropped.
    if (tab == tab_by_id.end()) continue;
    derive_server(server, *tab->second, state.unlocked());
    tab->second->servers.push_back(std::move(server));
  }

  // The index is built only after every server has been pushed. Earlier pointers into tab.servers
  // would be left dangling when the vector grows.
  std::unordered_map<std::int64_t, store::Server*> server_by_id;
  for (store::Tab& tab : tabs) {
    for (store::Server& server : tab.servers) server_by_id.emplace(server.id, &server);
  }
  for (store::UserRow& row : *users) {
    const auto server = server_by_id.find(row.server_id);
    if (server != server_by_id.end()) server->second->users.push_back(std::move(row.user));
  }

  // As ORDER BY name would give them: bytewise, equal names in id order.
  struct Owner {
    store::User* user = nullptr;
    std::size_t keys = 0;
  };
  std::unordered_map<std::int64_t, Owner> user_by_id;
  user_by_id.reserve(users->size());
  for (const auto& [id, server] : server_by_id) {
    // Accounts are sorted before their addresses are taken, so the pointers in user_by_id point at
    // the final positions.
    std::stable_sort(server->users.begin(), server->users.end(),
                     [](const store::User& a, const store::User& b) { return a.name < b.name; });
    for (store::User& user : server->users) user_by_id.emplace(user.id, Owner{&user, 0});
  }

  // A first pass counts each user's keys so that the reserve below lets the second pass push
  // without reallocating. Keys of unknown users stay null and are skipped.
  std::vector<store::User*> owners(keys->size(), nullptr);
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const auto found = user_by_id.find((*keys)[i].user_id);
    if (found == user_by_id.end()) continue;
    owners[i] = found->second.user;
    ++found->second.keys;
  }
  for (auto& [id, owner] : user_by_id) owner.user->keys.reserve(owner.keys);
  // A view over keyring_bodies, which load_snapshot must have filled before this runs.
  const std::unordered_set<std::string_view> known(state.keyring_bodies.begin(),
                                                   state.keyring_bodies.end());
  for (std::size_t i = 0; i < keys->size(); ++i) {
    store::User* user = owners[i];
    if (user == nullptr) continue;
    store::AuthorizedKey& key = (*keys)[i].key;
    derive_key_fields(key);
    key.known = known.contains(key.key_body);
    if (!key.known) ++user->unknown_keys;
    // Every body goes into the account's set, known or not.
    user->bodies.insert(key.key_body);
    user->keys.push_back(std::move(key));
  }
  return {};
}

void sort_servers(std::vector<store::Server>& servers) {
  std::vector<std::pair<std::string, store::Server>> keyed;
  keyed.reserve(servers.size());
  // Case-insensitive by lowered host name; the stable sort keeps store order for equal names.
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
  // A failed read counts the same as a missing salt: no master password set.
  state.master_password_set = salt && salt->has_value();

  auto tabs = store::load_tabs(state.store);
  if (!tabs) return util::fail(tabs.error());
  // On failure the keyring is already replaced while state.tabs keeps its old content.
  if (auto loaded = load_fleet(state, *tabs); !loaded) return loaded;
  for (store::Tab& tab : *tabs) sort_servers(tab.servers);
  state.tabs = std::move(*tabs);
  // Example: current_tab 5 with 3 tabs becomes 2; with no tabs it becomes 0.
  if (state.current_tab >= state.tabs.size()) {
    state.current_tab = state.tabs.empty() ? 0 : state.tabs.size() - 1;
  }
  rebuild_rows(state);
  return {};
}

void rebuild_rows(AppState& state) {
  state.rows.clear();
  const store::Tab* tab = state.tab();
  // With no tab or no servers, there are no rows and the cursor is 0.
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
    // The cursor is clamped to the last row, or to 0 when the filter hides everything.
    if (state.cursor >= state.rows.size()) {
      state.cursor = state.rows.empty() ? 0 : state.rows.size() - 1;
    }
  }
  if (state.active_key >= state.keyring.size()) {
    state.active_key = state.keyring.empty() ? 0 : state.keyring.size() - 1;
  }
}

// A case-insensitive substring match on host name, address, comment or any account name. For
// example, "WEB" matches "web01".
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
