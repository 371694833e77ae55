/*
 * Counts the servers of the current tab that match the filter, those among them with accounts, and
 * those lacking the active keyring key. update_counts keeps the result in state.counts beside the
 * basis it was computed from, and recounts only when the rows version, tab, filter or active key
 * body differ; current_counts reads that cache without storing.
 */
#include "model/counts.hpp"

#include <algorithm>

namespace tarnwick::model {
namespace {

CountsBasis basis_of(const AppState& state) {
  // The key's body, not its identity, is compared, so switching to another key with the same body
  // reuses the counts.
  CountsBasis basis{state.rows_version, state.current_tab, state.filter, std::nullopt};
  if (const store::KeyringKey* key = state.active_keyring_key()) basis.active_body = key->body;
  return basis;
}

}  // namespace

std::optional<bool> lacks_key(const store::Server& server, const store::KeyringKey* key) {
  // Nothing when there is no active key or no account, so count_servers counts such a server as
  // not lacking.
  if (key == nullptr || server.users.empty()) return std::nullopt;
  return std::none_of(server.users.begin(), server.users.end(),
                      [&](const store::User& user) { return store::has_body(user, key->body); });
}

ServerCounts count_servers(const AppState& state) {
  ServerCounts counts;
  const store::Tab* tab = state.tab();
  // With no tab every count stays zero.
  if (tab == nullptr) return counts;
  const store::KeyringKey* active = state.active_keyring_key();
  counts.total = tab->servers.size();
  for (const store::Server& server : tab->servers) {
    if (!matches_filter(server, state.filter)) continue;
    ++counts.matching;
    if (server.users.empty()) continue;
    ++counts.with_accounts;
    if (lacks_key(server, active).value_or(false)) ++counts.lacking;
  }
  return counts;
}

void update_counts(AppState& state) {
  CountsBasis basis = basis_of(state);
  // An unchanged basis keeps the stored counts as they are.
  if (state.counts && state.counts->first == basis) return;
  state.counts.emplace(std::move(basis), count_servers(state));
}

ServerCounts current_counts(const AppState& state) {
  // A stale cache is recounted here but left as it is, since the state is const.
  if (state.counts && state.counts->first == basis_of(state)) return state.counts->second;
  return count_servers(state);
}

}  // namespace tarnwick::model
