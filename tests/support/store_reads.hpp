#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "store/queries.hpp"
#include "store/store.hpp"
#include "util/error.hpp"

// Reads that only tests make, built from the store's own queries. Header-only: its users link
// the store already.
namespace tarnwick::testing {

// The live servers of one tab, in id order.
inline util::Result<std::vector<store::Server>> load_servers(store::Store& store,
                                                             std::int64_t tab_id) {
  auto servers = store::load_all_servers(store);
  if (!servers) return servers;
  std::erase_if(*servers, [&](const store::Server& s) { return s.tab_id != tab_id; });
  return servers;
}

// Whether a master password is set: meta "kdf_salt" exists.
inline util::Result<bool> has_master_password(store::Store& store) {
  auto salt = store::meta_get(store, "kdf_salt");
  if (!salt) return std::unexpected(salt.error());
  return salt->has_value();
}

}  // namespace tarnwick::testing
