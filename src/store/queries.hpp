#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"
#include "util/error.hpp"

// Every statement run against the store, one named function each. Reads made for display,
// scanning or export skip soft-deleted tabs, servers and keyring keys.
namespace tarnwick::store {

// Tabs.
[[nodiscard]] util::Result<std::vector<Tab>> load_tabs(Store& store);
// Creates a tab after every existing one (deleted ones count), login user "root", sudo off.
[[nodiscard]] util::Result<std::int64_t> create_tab(Store& store, std::string_view name);
[[nodiscard]] util::Status rename_tab(Store& store, std::int64_t tab_id, std::string_view name);
[[nodiscard]] util::Status set_tab_user(Store& store, std::int64_t tab_id, std::string_view user);
[[nodiscard]] util::Status set_tab_sudo(Store& store, std::int64_t tab_id, bool sudo);
[[nodiscard]] util::Status set_tab_sudo_password(Store& store, std::int64_t tab_id,
                                                 const std::optional<Blob>& cell);
[[nodiscard]] util::Status set_tab_self_key(Store& store, std::int64_t tab_id,
                                            const std::optional<std::string>& body);
[[nodiscard]] util::Status delete_tab(Store& store, std::int64_t tab_id);
// Counts every row, soft-deleted ones included (the restore guard).
[[nodiscard]] util::Result<std::int64_t> count_all_tabs(Store& store);

// Servers.
[[nodiscard]] util::Result<std::int64_t> insert_server(Store& store, std::int64_t tab_id,
                                                       std::string_view ssh_hostname,
                                                       std::string_view ip);
[[nodiscard]] util::Status delete_server(Store& store, std::int64_t server_id);
[[nodiscard]] util::Status set_server_user(Store& store, std::int64_t server_id,
                                           const std::optional<std::string>& user);
[[nodiscard]] util::Status set_server_sudo_password(Store& store, std::int64_t server_id,
                                                    const std::optional<Blob>& cell);
[[nodiscard]] util::Status set_server_comment(Store& store, std::int64_t server_id,
                                              const std::optional<std::string>& comment);
[[nodiscard]] util::Status set_server_collapsed(Store& store, std::int64_t server_id,
                                                bool collapsed);
[[nodiscard]] util::Status set_tab_collapsed(Store& store, std::int64_t tab_id, bool collapsed);
// What a scan writes. A row already holding the values is left unwritten: a rescan of a fleet
// that did not change then costs reads only.
[[nodiscard]] util::Status set_server_facts(Store& store, std::int64_t server_id,
                                            const SystemFacts& facts);
[[nodiscard]] util::Status set_server_updates(Store& store, std::int64_t server_id,
                                              std::int64_t updates, std::int64_t security_updates,
                                              const std::optional<std::string>& last_update);
[[nodiscard]] util::Status set_server_collector(Store& store, std::int64_t server_id,
                                                bool collector_ok);
[[nodiscard]] util::Status set_server_scan_error(Store& store, std::int64_t server_id,
                                                 const std::optional<std::string>& error);
// The server's own sealed sudo password, else its tab's, else nothing.
[[nodiscard]] util::Result<std::optional<Blob>> effective_sudo_cell(Store& store,
                                                                    std::int64_t server_id);

// Accounts and their authorized keys.
[[nodiscard]] util::Result<std::vector<User>> load_users(Store& store, std::int64_t server_id);
[[nodiscard]] util::Result<std::vector<AuthorizedKey>> load_authorized_keys(Store& store,
                                                                            std::int64_t user_id);
[[nodiscard]] util::Result<std::optional<std::int64_t>> find_user(Store& store,
                                                                  std::int64_t server_id,
                                                                  std::string_view name);
[[nodiscard]] util::Result<std::int64_t> insert_user(Store& store, std::int64_t server_id,
                                                     std::string_view name);
[[nodiscard]] util::Result<bool> has_authorized_key(Store& store, std::int64_t user_id,
                                                    std::string_view key_body);
[[nodiscard]] util::Status insert_authorized_key(Store& store, std::int64_t user_id,
                                                 std::string_view key_body,
                                                 std::string_view key_line);
[[nodiscard]] util::Status delete_authorized_key(Store& store, std::int64_t user_id,
                                                 std::string_view key_body);

// Keyring.
[[nodiscard]] util::Result<std::vector<KeyringKey>> load_keyring(Store& store);
[[nodiscard]] util::Result<std::int64_t> insert_key(Store& store, std::string_view name,
                                                    std::string_view algo, std::string_view body,
                                                    std::string_view comment);
[[nodiscard]] util::Status rename_key(Store& store, std::int64_t key_id, std::string_view name);
[[nodiscard]] util::Status delete_key(Store& store, std::int64_t key_id);

// History.
// A second sample for the same server and date replaces the first.
[[nodiscard]] util::Status upsert_history(Store& store, const HistorySample& sample);
[[nodiscard]] util::Result<std::vector<HistorySample>> load_history(Store& store,
                                                                    std::int64_t server_id);
// Every sample of the tab's live servers, by server and then date, as (server id, date text,
// security count); the date text lasts for the call only.
using SampleVisitor =
    std::function<void(std::int64_t server_id, std::string_view date, std::int64_t security)>;
[[nodiscard]] util::Status for_each_tab_sample(Store& store, std::int64_t tab_id,
                                               const SampleVisitor& each);

// Settings in the meta table.
[[nodiscard]] util::Result<std::optional<Blob>> meta_get(Store& store, std::string_view key);
[[nodiscard]] util::Status meta_upsert(Store& store, std::string_view key, const Blob& value);

// Changes whenever another connection commits to the file; this connection's own commits
// leave it as it is.
[[nodiscard]] util::Result<std::int64_t> data_version(Store& store);

// Re-sealing under a new master password: every non-NULL sealed cell, deleted rows included.
[[nodiscard]] util::Result<std::vector<SealedCell>> sealed_tab_cells(Store& store);
[[nodiscard]] util::Result<std::vector<SealedCell>> sealed_server_cells(Store& store);

// Export reads (live rows, with their sealed cells).
[[nodiscard]] util::Result<std::vector<TabRow>> export_tabs(Store& store);
[[nodiscard]] util::Result<std::vector<ServerRow>> export_servers(Store& store,
                                                                  std::int64_t tab_id);

// Restore writes: only a restore removes rows physically.
[[nodiscard]] util::Status delete_everything(Store& store);
[[nodiscard]] util::Result<std::int64_t> restore_tab(Store& store, std::int64_t ordinal,
                                                     const TabRow& tab);
[[nodiscard]] util::Result<std::int64_t> restore_server(Store& store, std::int64_t tab_id,
                                                        const ServerRow& server);
[[nodiscard]] util::Status restore_history(Store& store, const HistorySample& sample);
[[nodiscard]] util::Status meta_insert(Store& store, std::string_view key, const Blob& value);

}  // namespace tarnwick::store

// Bulk reads for loading the whole fleet: each reads its table once, in id order (sorting is
// left to the caller, where groups are small).
namespace tarnwick::store {

struct UserRow {
  std::int64_t server_id = 0;
  User user;
};

// A key and the account it belongs to; the loader moves the key into its account's list.
struct AuthorizedKeyRow {
  std::int64_t user_id = 0;
  AuthorizedKey key;
};

// Live servers of every tab, ordered by id.
[[nodiscard]] util::Result<std::vector<Server>> load_all_servers(Store& store);
// Every account, in stored order. `expected` (a guess, such as the count of the last load)
// sizes the list up front.
[[nodiscard]] util::Result<std::vector<UserRow>> load_all_users(Store& store,
                                                                std::size_t expected = 0);
// Every authorized key in stored order; `expected` as above.
[[nodiscard]] util::Result<std::vector<AuthorizedKeyRow>> load_all_authorized_keys(
    Store& store, std::size_t expected = 0);

}  // namespace tarnwick::store

// Reads of one server for updating the model in place after its results were stored.
namespace tarnwick::store {

// The server with this id, when it is stored and not deleted (its tab is not checked).
[[nodiscard]] util::Result<std::optional<Server>> load_live_server(Store& store,
                                                                   std::int64_t server_id);

// The server's accounts and their keys, each in id order as the bulk reads give them.
struct ServerAccountRows {
  std::vector<UserRow> users;
  std::vector<AuthorizedKeyRow> keys;
};
[[nodiscard]] util::Result<ServerAccountRows> load_server_accounts(Store& store,
                                                                   std::int64_t server_id);

}  // namespace tarnwick::store
