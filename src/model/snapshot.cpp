/*
 * Reloads the whole model from the store. The keyring is read, put in display order and
 * fingerprinted. Then servers, accounts and keys are read as flat tables and nested under their
 * tabs in memory. Each tab's servers are sorted by host name, the new fleet takes the old one's
 * place, and the rows are rebuilt on the selection taken at the start.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/derive.hpp"
#include "model/rows.hpp"
#include "model/state.hpp"
#include "store/key_parts.hpp"
#include "store/queries.hpp"
#include "util/lower.hpp"
#include "util/text.hpp"

namespace tarnwick::model {
namespace {

struct KeyOrder {
  bool grouped = false;
  std::string group;  // lower-cased
  std::string label;  // lower-cased
};

// A name of the form "group::label" sorts by group, then by label, both trimmed and lower-cased:
// "Prod :: Web" gives group "prod" and label "web". An empty group, as in "::web", counts as
// ungrouped.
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
  // Grouped keys come before ungrouped ones. The stable sort leaves keys with equal group and
  // label in their loaded order.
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

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// The position of each child's parent among `parents` (ordered by id), NONE when it has none.
// Children are mostly stored right after their parent, so the previous child's parent and the
// one after it are tried before a binary search.
template <class Parent, class Child, class ParentId, class ChildParentId>
std::vector<std::size_t> parent_positions(const std::vector<Parent>& parents,
                                          const std::vector<Child>& children, ParentId parent_id,
                                          ChildParentId child_parent_id) {
  std::vector<std::size_t> positions(children.size(), NONE);
  std::size_t hint = 0;
  for (std::size_t c = 0; c < children.size(); ++c) {
    const std::int64_t id = child_parent_id(children[c]);
    // The binary search needs parents ordered by id. With parent ids [3,5,9] and child parent ids
    // [3,3,5,9,4], the first two hit the hint, 5 and 9 each hit hint+1, and 4 falls to
    // lower_bound, which finds 5 and leaves NONE. The hint moves only on a hit.
    if (hint < parents.size() && parent_id(parents[hint]) == id) {
      positions[c] = hint;
      continue;
    }
    if (hint + 1 < parents.size() && parent_id(parents[hint + 1]) == id) {
      positions[c] = ++hint;
      continue;
    }
    const auto found =
        std::lower_bound(parents.begin(), parents.end(), id,
                         [&](const Parent& p, std::int64_t want) { return parent_id(p) < want; });
    if (found == parents.end() || parent_id(*found) != id) continue;
    hint = static_cast<std::size_t>(found - parents.begin());
    positions[c] = hint;
  }
  return positions;
}

// Moves every child with a parent onto the end of its parent's list, in child order. `item_of`
// gives the child itself or a new item built from it.
template <class Parent, class Child, class ListOf, class ItemOf>
void move_to_parents(std::vector<Parent>& parents, const std::vector<std::size_t>& positions,
                     std::vector<Child>& children, ListOf list_of, ItemOf item_of) {
  // Counting first lets each parent's list be reserved once. item_of returns a reference into the
  // child, which is moved out, so `children` is left holding moved-from items.
  std::vector<std::size_t> counts(parents.size(), 0);
  for (const std::size_t p : positions) {
    if (p != NONE) ++counts[p];
  }
  for (std::size_t p = 0; p < parents.size(); ++p) {
    if (counts[p] > 0) list_of(parents[p]).reserve(list_of(parents[p]).size() + counts[p]);
  }
  for (std::size_t c = 0; c < children.size(); ++c) {
    if (positions[c] != NONE) {
      list_of(parents[positions[c]]).push_back(std::move(item_of(children[c])));
    }
  }
}

// Reads servers, accounts and keys one table at a time (each in id order) and groups them in
// memory: the lists come out as the per-tab, per-server and per-account statements would give
// them. Rows whose owner is not live (a deleted tab or server) are dropped.
util::Status load_fleet(AppState& state, store::Store& store, std::vector<store::Tab>& tabs) {
  const store::MappedReads mapped(store);
  auto servers = store::load_all_servers(store);
  if (!servers) return util::fail(servers.error());
  // The snapshot being replaced sizes the lists: a fleet rarely changes much between loads.
  std::size_t user_count = 0;
  std::size_t key_count = 0;
  for (const store::Tab& tab : state.tabs) {
    for (const store::Server& server : tab.servers) {
      user_count += server.users.size();
      for (const store::User& user : server.users) key_count += user.keys.size();
    }
  }
  // These counts are only capacity hints; an empty previous snapshot just means nothing is
  // reserved.
  auto users = store::load_all_users(store, user_count);
  if (!users) return util::fail(users.error());
  auto keys = store::load_all_authorized_keys(store, key_count);
  if (!keys) return util::fail(keys.error());

  std::unordered_map<std::int64_t, std::size_t> tab_by_id;
  for (std::size_t t = 0; t < tabs.size(); ++t) tab_by_id.emplace(tabs[t].id, t);
  std::vector<std::size_t> server_tab(servers->size(), NONE);
  for (std::size_t s = 0; s < servers->size(); ++s) {
    store::Server& server = (*servers)[s];
    const auto tab = tab_by_id.find(server.tab_id);
    // A server whose tab is not in `tabs` keeps NONE and is neither derived nor placed.
    if (tab == tab_by_id.end()) continue;
    server_tab[s] = tab->second;
    derive_server(server, tabs[tab->second], state.unlocked());
  }

  auto user_server = parent_positions(
      *servers, *users, [](const store::Server& s) { return s.id; },
      [](const store::UserRow& u) { return u.server_id; });
  // Dropping is passed down: an account whose server was dropped is dropped too, and then a key
  // whose account was dropped. This has to happen before the moves, which read these positions.
  for (std::size_t& s : user_server) {
    if (s != NONE && server_tab[s] == NONE) s = NONE;
  }
  auto key_user = parent_positions(
      *users, *keys, [](const store::UserRow& u) { return u.user.id; },
      [](const store::AuthorizedKeyRow& k) { return k.user_id; });
  for (std::size_t& u : key_user) {
    if (u != NONE && user_server[u] == NONE) u = NONE;
  }

  // Keys must sit on their accounts before derive_user runs. Accounts must be complete before they
  // move into servers, and servers before they move into tabs, because each move takes the item
  // out of its flat list.
  move_to_parents(
      *users, key_user, *keys,
      [](store::UserRow& u) -> std::vector<store::AuthorizedKey>& { return u.user.keys; },
      [](store::AuthorizedKeyRow& k) -> store::AuthorizedKey& { return k.key; });
  // The views point into state.keyring_bodies, which load_snapshot refills before calling here and
  // which is left unchanged while they are in use.
  const std::unordered_set<std::string_view> keyring(state.keyring_bodies.begin(),
                                                     state.keyring_bodies.end());
  for (std::size_t u = 0; u < users->size(); ++u) {
    if (user_server[u] != NONE) derive_user((*users)[u].user, keyring);
  }

  move_to_parents(
      *servers, user_server, *users,
      [](store::Server& s) -> std::vector<store::User>& { return s.users; },
      [](store::UserRow& u) -> store::User& { return u.user; });
  // As ORDER BY name would give them: bytewise, equal names in id order (the order they came
  // in, so the id settles ties without a stable sort's buffer).
  for (store::Server& server : *servers) {
    // Example: accounts b (id 2), a (id 5) and a (id 3) come out as a(3), a(5), b(2).
    std::sort(server.users.begin(), server.users.end(),
              [](const store::User& a, const store::User& b) {
                return a.name != b.name ? a.name < b.name : a.id < b.id;
              });
  }

  move_to_parents(
      tabs, server_tab, *servers,
      [](store::Tab& t) -> std::vector<store::Server>& { return t.servers; },
      [](store::Server& s) -> store::Server& { return s; });
  return {};
}

// Stable by the lower-cased host name: equal names keep their id order.
void sort_servers(std::vector<store::Server>& servers) {
  // Each lower-cased name is computed once, and indexes are sorted instead of servers. Ties break
  // on the index, which keeps the id order in which servers entered the tab: "web", "Api", "Web"
  // at 0, 1, 2 sort to 1, 0, 2.
  std::vector<std::string> names;
  names.reserve(servers.size());
  for (const store::Server& server : servers) names.push_back(util::to_lower(server.ssh_hostname));
  std::vector<std::size_t> order(servers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return names[a] != names[b] ? names[a] < names[b] : a < b;
  });
  std::vector<store::Server> sorted;
  sorted.reserve(servers.size());
  for (const std::size_t i : order) sorted.push_back(std::move(servers[i]));
  servers = std::move(sorted);
}

}  // namespace

util::Status load_snapshot(AppState& state, store::Store& store) {
  const std::optional<Selection> selection = selection_of(state);
  std::optional<std::string> active_body;
  if (const store::KeyringKey* key = state.active_keyring_key()) active_body = key->body;

  auto keyring = store::load_keyring(store);
  if (!keyring) return util::fail(keyring.error());
  sort_keyring(*keyring);
  for (store::KeyringKey& key : *keyring) {
    // A body that yields no fingerprint gets an empty one.
    key.fingerprint = store::sha256_fingerprint(key.body).value_or("");
  }
  state.keyring = std::move(*keyring);
  // This must be refilled before load_fleet, which derives each account's keys against it.
  state.keyring_bodies.clear();
  for (const auto& key : state.keyring) state.keyring_bodies.insert(key.body);
  if (active_body) {
    // There is no break, so the last match wins. When the body is gone, active_key keeps its old
    // index and rebuild_rows_keeping clamps it.
    for (std::size_t k = 0; k < state.keyring.size(); ++k) {
      if (state.keyring[k].body == *active_body) state.active_key = k;
    }
  }

  auto salt = store::meta_get(store, "kdf_salt");
  // A failed read counts the same as a missing salt.
  state.master_password_set = salt && salt->has_value();

  auto tabs = store::load_tabs(store);
  // The keyring has already been replaced by this point, so a failure from here on leaves the new
  // keyring beside the old fleet.
  if (!tabs) return util::fail(tabs.error());
  if (auto loaded = load_fleet(state, store, *tabs); !loaded) return loaded;
  for (store::Tab& tab : *tabs) sort_servers(tab.servers);
  // The old fleet moves to replaced_fleet instead of being destroyed here. An earlier fleet still
  // waiting there is destroyed by this assignment.
  state.replaced_fleet = std::exchange(state.tabs, std::move(*tabs));
  // With three tabs and current_tab 4, the current tab becomes 2. With no tabs it becomes 0.
  if (state.current_tab >= state.tabs.size()) {
    state.current_tab = state.tabs.empty() ? 0 : state.tabs.size() - 1;
  }
  rebuild_rows_keeping(state, selection);
  return {};
}

bool matches_filter(const store::Server& server, std::string_view filter) {
  if (filter.empty()) return true;
  // The needle is lower-cased once and each field on every call, so filter "Web" matches host
  // "prod-WEB-1".
  const std::string needle = util::to_lower(filter);
  auto hit = [&](std::string_view text) {
    return util::to_lower(text).find(needle) != std::string::npos;
  };
  if (hit(server.ssh_hostname) || hit(server.ip)) return true;
  if (server.comment && hit(*server.comment)) return true;
  return std::any_of(server.users.begin(), server.users.end(),
                     [&](const store::User& user) { return hit(user.name); });
}

}  // namespace tarnwick::model
