/*
 * Builds the nested fleet view for script output. All rows are loaded within one transaction, then
 * joined bottom-up through maps keyed by id: keys under users, users under servers and servers
 * under tabs, each moved into its parent. Keyring names are attached to keys by exact body match.
 */
#include "app/cli/fleet_keys.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/cli/script_output.hpp"
#include "store/key_parts.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {

std::string_view state_name(const FleetServer& server) {
  return server.scan_error ? "error" : "ok";
}

std::string state_text(const FleetServer& server) {
  if (!server.scan_error) return "ok";
  return fmt::format("scan error: {}", text_safe(*server.scan_error));
}

util::Result<FleetKeys> read_fleet_keys(store::Store& store) {
  // One snapshot even while an interface writes; dropped unfinished, it only ends the read.
  auto reading = store::Transaction::begin(store);
  if (!reading) return std::unexpected(reading.error());
  auto tabs = store::load_tabs(store);
  if (!tabs) return std::unexpected(tabs.error());
  auto keyring = store::load_keyring(store);
  if (!keyring) return std::unexpected(keyring.error());
  auto servers = store::load_all_servers(store);
  if (!servers) return std::unexpected(servers.error());
  auto users = store::load_all_users(store);
  if (!users) return std::unexpected(users.error());
  auto keys = store::load_all_authorized_keys(store);
  if (!keys) return std::unexpected(keys.error());

  FleetKeys fleet;
  std::unordered_map<std::string_view, const std::string*> names;
  // When bodies repeat, the first keyring key keeps the name. The views point into the keyring's
  // strings, which stay in place until the keyring is moved into fleet after the last lookup.
  for (const store::KeyringKey& key : *keyring) names.try_emplace(key.body, &key.name);

  std::unordered_map<std::int64_t, std::vector<FleetKey>> keys_of_user;
  for (const store::AuthorizedKeyRow& row : *keys) {
    const store::AuthorizedKey& key = row.key;
    FleetKey entry{std::string(key.body()), std::nullopt, std::string(key.type()),
                   store::sha256_fingerprint(key.body()), std::string(key.comment())};
    if (const auto named = names.find(key.body()); named != names.end()) {
      entry.name = *named->second;
    }
    // Keys whose user_id matches no loaded user are never picked up below, so they are left out.
    // The same holds for users and servers whose parent is missing.
    keys_of_user[row.user_id].push_back(std::move(entry));
  }
  std::unordered_map<std::int64_t, std::vector<FleetAccount>> accounts_of_server;
  for (store::UserRow& row : *users) {
    FleetAccount account{std::move(row.user.name), {}};
    if (auto found = keys_of_user.find(row.user.id); found != keys_of_user.end()) {
      account.keys = std::move(found->second);
    }
    accounts_of_server[row.server_id].push_back(std::move(account));
  }
  std::unordered_map<std::int64_t, std::vector<FleetServer>> servers_of_tab;
  for (store::Server& server : *servers) {
    FleetServer entry{
        std::move(server.ssh_hostname), std::move(server.ip), std::move(server.scan_error), {}};
    if (auto found = accounts_of_server.find(server.id); found != accounts_of_server.end()) {
      entry.accounts = std::move(found->second);
      // Accounts are sorted by name; keys, servers and tabs keep their load order.
      std::ranges::sort(entry.accounts, {}, &FleetAccount::name);
    }
    servers_of_tab[server.tab_id].push_back(std::move(entry));
  }
  for (store::Tab& tab : *tabs) {
    FleetTab entry{std::move(tab.name), {}};
    if (auto found = servers_of_tab.find(tab.id); found != servers_of_tab.end()) {
      entry.servers = std::move(found->second);
    }
    fleet.tabs.push_back(std::move(entry));
  }
  fleet.keyring = std::move(*keyring);
  return fleet;
}

bool names_keyring_key(const store::KeyringKey& key, const std::optional<std::string>& fingerprint,
                       std::string_view given) {
  if (key.name == given || key.body == given) return true;
  if (fingerprint && *fingerprint == given) return true;
  // A whole line is tried only when given holds a space, e.g. "ssh-ed25519 <body> laptop". A bare
  // name or fingerprint never goes through key_body_of.
  return given.find(' ') != std::string_view::npos && store::key_body_of(given) == key.body;
}

}  // namespace tarnwick::app
