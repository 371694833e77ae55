#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"
#include "util/error.hpp"

// The multi-row writes of result ingestion. Each is all or nothing, in a savepoint of its own,
// so it nests inside a transaction the caller holds open; its statements are prepared once per
// call, not once per row.
namespace tarnwick::store {

struct ScannedKey {
  std::string_view body;
  std::string_view line;
};

struct ScannedAccount {
  std::string_view name;
  std::vector<ScannedKey> keys;
};

// Makes the server's accounts the given ones with their keys, in order: the stored rows are
// overwritten where they differ, the surplus deleted (an account's keys with it) or appended;
// when the store already holds exactly these, nothing is written.
// Accounts named in `unreadable` (their key file could not be read) keep the keys stored for them
// instead of the scanned ones; one of them that the scan did not list but the store holds is kept
// with its keys after the listed ones. Whether it wrote; on failure nothing changes.
[[nodiscard]] util::Result<bool> replace_accounts(
    Store& store, std::int64_t server_id, const std::vector<ScannedAccount>& accounts,
    const std::vector<std::string_view>& unreadable = {});

// The history upsert for every sample, in order (a later sample of the same server and date
// wins). On failure nothing changes.
[[nodiscard]] util::Status upsert_history_samples(Store& store,
                                                  const std::vector<HistorySample>& samples);

}  // namespace tarnwick::store
