#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/derive.hpp"
#include "model/rows.hpp"
#include "model/state.hpp"
#include "store/queries.hpp"
#include "util/lower.hpp"

namespace tarnwick::model {
namespace {

// The server as a full load builds it: accounts by name (equal names in id order), each with
// its keys in id order and their derived values.
util::Result<store::Server> read_server(store::Store& store, store::Server server,
                                        const store::Tab& tab, bool unlocked,
                                        const std::unordered_set<std::string_view>& keyring) {
  auto rows = store::load_server_accounts(store, server.id);
  if (!rows) return util::fail(rows.error());
  derive_server(server, tab, unlocked);
  std::map<std::int64_t, std::size_t> position;
  server.users.reserve(rows->users.size());
  for (store::UserRow& row : rows->users) {
    position.emplace(row.user.id, server.users.size());
    server.users.push_back(std::move(row.user));
  }
  for (store::AuthorizedKeyRow& row : rows->keys) {
    const auto found = position.find(row.user_id);
    if (found == position.end()) continue;
    server.users[found->second].keys.push_back(std::move(row.key));
  }
  for (store::User& user : server.users) derive_user(user, keyring);
  std::sort(server.users.begin(), server.users.end(),
            [](const store::User& a, const store::User& b) {
              return a.name != b.name ? a.name < b.name : a.id < b.id;
            });
  return server;
}

// Where a full load puts the server among the tab's others: by lower-cased host name, equal
// names in id order.
std::size_t sorted_position(const std::vector<store::Server>& servers,
                            const store::Server& server) {
  const std::string name = util::to_lower(server.ssh_hostname);
  const auto found =
      std::partition_point(servers.begin(), servers.end(), [&](const store::Server& other) {
        const std::string other_name = util::to_lower(other.ssh_hostname);
        return other_name != name ? other_name < name : other.id < server.id;
      });
  return static_cast<std::size_t>(found - servers.begin());
}

// The tab and position that hold the server in the model.
std::optional<std::pair<std::size_t, std::size_t>> find_server(const AppState& state,
                                                               std::int64_t id) {
  for (std::size_t t = 0; t < state.tabs.size(); ++t) {
    const std::vector<store::Server>& servers = state.tabs[t].servers;
    for (std::size_t s = 0; s < servers.size(); ++s) {
      if (servers[s].id == id) return std::pair{t, s};
    }
  }
  return std::nullopt;
}

// Reads each server again and puts it where a full load would; stops at the first failure. A
// server whose accounts are not to be read again keeps the model's when the model holds it in
// the same tab.
util::Status refresh_each(AppState& state, store::Store& store,
                          const std::set<std::int64_t>& server_ids,
                          const std::set<std::int64_t>& read_accounts,
                          const std::unordered_set<std::string_view>& keyring) {
  for (const std::int64_t id : server_ids) {
    auto stored = store::load_live_server(store, id);
    if (!stored) return util::fail(stored.error());
    const auto held = find_server(state, id);
    const auto tab =
        !*stored ? state.tabs.end()
                 : std::find_if(state.tabs.begin(), state.tabs.end(),
                                [&](const store::Tab& t) { return t.id == (*stored)->tab_id; });
    if (tab == state.tabs.end()) {
      // Deleted, or in a tab the model does not hold: a full load leaves it out too.
      if (held) {
        auto& servers = state.tabs[held->first].servers;
        servers.erase(servers.begin() + static_cast<std::ptrdiff_t>(held->second));
      }
      continue;
    }
    const auto here = static_cast<std::size_t>(tab - state.tabs.begin());
    std::vector<store::Server>& servers = tab->servers;
    if (held && held->first == here && !read_accounts.contains(id)) {
      store::Server& kept = servers[held->second];
      if (kept.ssh_hostname == (*stored)->ssh_hostname) {
        store::Server server = std::move(**stored);
        derive_server(server, *tab, state.unlocked());
        server.users = std::move(kept.users);
        kept = std::move(server);
        continue;
      }
    }
    auto server = read_server(store, std::move(**stored), *tab, state.unlocked(), keyring);
    if (!server) return util::fail(server.error());
    if (held && held->first == here && servers[held->second].ssh_hostname == server->ssh_hostname) {
      servers[held->second] = std::move(*server);
      continue;
    }
    if (held) {
      auto& old = state.tabs[held->first].servers;
      old.erase(old.begin() + static_cast<std::ptrdiff_t>(held->second));
    }
    const std::size_t at = sorted_position(servers, *server);
    servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(at), std::move(*server));
  }
  return {};
}

}  // namespace

util::Status refresh_servers(AppState& state, store::Store& store,
                             const std::set<std::int64_t>& server_ids) {
  return refresh_servers(state, store, server_ids, server_ids);
}

util::Status refresh_servers(AppState& state, store::Store& store,
                             const std::set<std::int64_t>& server_ids,
                             const std::set<std::int64_t>& read_accounts) {
  if (server_ids.empty()) return {};
  std::size_t loaded = 0;
  for (const store::Tab& tab : state.tabs) loaded += tab.servers.size();
  // Reading the accounts of a large part of a large fleet server by server costs more than one
  // bulk read.
  if (read_accounts.size() > 64 && read_accounts.size() * 4 > loaded) {
    return load_snapshot(state, store);
  }
  const std::optional<Selection> selection = selection_of(state);
  const std::unordered_set<std::string_view> keyring(state.keyring_bodies.begin(),
                                                     state.keyring_bodies.end());
  util::Status read = refresh_each(state, store, server_ids, read_accounts, keyring);
  // Rows that match the tabs again even after a failed read, so that the selection survives
  // the full load that follows.
  rebuild_rows_keeping(state, selection);
  return read;
}

}  // namespace tarnwick::model
