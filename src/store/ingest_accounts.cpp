#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/ingest.hpp"
#include "store/savepoint.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {
namespace {

// Every account of a server with its keys, in storage order (an account without keys as one
// row with NULL key columns).
constexpr std::string_view SERVER_ROWS =
    "SELECT u.id, u.name, k.id, k.key_body, k.key_line FROM users u "
    "LEFT JOIN authorized_keys k ON k.user_id = u.id "
    "WHERE u.server_id = ?1 ORDER BY u.id, k.id";

struct KeptKey {
  std::string body;
  std::string line;
};

// The stored keys of the accounts named, by name: those of every stored account of the name.
std::map<std::string, std::vector<KeptKey>, std::less<>> stored_keys(
    Store& store, std::int64_t server_id, const std::vector<std::string_view>& names) {
  std::map<std::string, std::vector<KeptKey>, std::less<>> kept;
  auto prepared = store.prepared(SERVER_ROWS);
  SQLite::Statement& query = *prepared;
  sql::bind_int(query, 1, server_id);
  while (query.executeStep()) {
    const std::string_view name = sql::text_view(query.getColumn(1));
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    auto& keys = kept[std::string(name)];
    if (query.getColumn(2).isNull()) continue;
    keys.push_back({sql::text(query.getColumn(3)), sql::text(query.getColumn(4))});
  }
  return kept;
}

// What the server's accounts are to be: the scanned ones, except that an unreadable account
// keeps its stored keys and one the scan did not list is kept after the listed ones, in the
// order named. The keys view `kept`.
std::vector<ScannedAccount> wanted_accounts(
    const std::vector<ScannedAccount>& scanned, const std::vector<std::string_view>& unreadable,
    const std::map<std::string, std::vector<KeptKey>, std::less<>>& kept) {
  std::vector<ScannedAccount> wanted;
  std::vector<std::string_view> used;
  const auto keep = [&](std::string_view name) {
    const auto found = kept.find(name);
    if (found == kept.end() || std::find(used.begin(), used.end(), name) != used.end()) {
      return false;
    }
    used.push_back(name);
    ScannedAccount account{name, {}};
    for (const KeptKey& key : found->second) account.keys.push_back({key.body, key.line});
    wanted.push_back(std::move(account));
    return true;
  };
  for (const ScannedAccount& account : scanned) {
    const bool is_unreadable =
        std::find(unreadable.begin(), unreadable.end(), account.name) != unreadable.end();
    if (!is_unreadable) {
      wanted.push_back(account);
    } else if (!keep(account.name)) {
      wanted.push_back({account.name, {}});
    }
  }
  for (std::string_view name : unreadable) keep(name);
  return wanted;
}

// How the stored rows line up with the wanted accounts, position by position: each stored
// account's and key's id and whether it holds already what is wanted at its position. Read
// without copying a text: a rescan that finds nothing changed is most of a whole-fleet batch.
struct RowLayout {
  struct Account {
    std::int64_t id = 0;
    bool same_name = false;
    std::size_t first_key = 0;
    std::size_t key_count = 0;
  };
  struct Key {
    std::int64_t id = 0;
    bool same = false;
  };
  std::vector<Account> accounts;
  std::vector<Key> keys;
  bool same = true;
};

RowLayout stored_layout(Store& store, std::int64_t server_id,
                        const std::vector<ScannedAccount>& wanted) {
  RowLayout layout;
  layout.accounts.reserve(wanted.size());
  std::size_t wanted_keys = 0;
  for (const ScannedAccount& account : wanted) wanted_keys += account.keys.size();
  layout.keys.reserve(wanted_keys);
  auto prepared = store.prepared(SERVER_ROWS);
  SQLite::Statement& query = *prepared;
  sql::bind_int(query, 1, server_id);
  const ScannedAccount* want = nullptr;
  while (query.executeStep()) {
    const std::int64_t user_id = sql::integer(query.getColumn(0));
    if (layout.accounts.empty() || layout.accounts.back().id != user_id) {
      const std::size_t position = layout.accounts.size();
      want = position < wanted.size() ? &wanted[position] : nullptr;
      const bool same_name = want != nullptr && sql::text_view(query.getColumn(1)) == want->name;
      layout.accounts.push_back({user_id, same_name, layout.keys.size(), 0});
      layout.same = layout.same && same_name;
    }
    if (query.getColumn(2).isNull()) continue;
    RowLayout::Account& account = layout.accounts.back();
    const std::size_t position = account.key_count++;
    const bool same = want != nullptr && position < want->keys.size() &&
                      sql::text_view(query.getColumn(3)) == want->keys[position].body &&
                      sql::text_view(query.getColumn(4)) == want->keys[position].line;
    layout.keys.push_back({sql::integer(query.getColumn(2)), same});
    layout.same = layout.same && same;
  }
  layout.same = layout.same && layout.accounts.size() == wanted.size();
  for (std::size_t i = 0; layout.same && i < layout.accounts.size(); ++i) {
    layout.same = layout.accounts[i].key_count == wanted[i].keys.size();
  }
  return layout;
}

// The row writes of a rewrite. A new row's id is above every stored one, so appending keeps
// the storage order that the stored rows' ids give.
class AccountWriter {
 public:
  AccountWriter(Store& store, std::int64_t server_id) : store_(store), server_id_(server_id) {}

  void insert_account(const ScannedAccount& account) {
    auto insert = store_.prepared("INSERT INTO users (server_id, name) VALUES (?1, ?2)");
    sql::bind_int(*insert, 1, server_id_);
    sql::bind_text(*insert, 2, account.name);
    sql::exec_and_reset(*insert);
    const std::int64_t user_id = store_.db().getLastInsertRowid();
    for (const ScannedKey& key : account.keys) insert_key(user_id, key);
  }

  // The stored account at a position becomes the wanted one: its row renamed if need be, its
  // keys overwritten where they differ, the surplus on either side deleted or appended.
  void rewrite_account(const RowLayout& layout, const RowLayout::Account& stored,
                       const ScannedAccount& wanted) {
    if (!stored.same_name) {
      auto rename = store_.prepared("UPDATE users SET name = ?2 WHERE id = ?1");
      sql::bind_int(*rename, 1, stored.id);
      sql::bind_text(*rename, 2, wanted.name);
      sql::exec_and_reset(*rename);
    }
    const auto keys = std::span(layout.keys).subspan(stored.first_key, stored.key_count);
    const std::size_t common = std::min(keys.size(), wanted.keys.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (!keys[i].same) overwrite_key(keys[i].id, wanted.keys[i]);
    }
    for (std::size_t i = common; i < keys.size(); ++i) delete_key(keys[i].id);
    for (std::size_t i = common; i < wanted.keys.size(); ++i) insert_key(stored.id, wanted.keys[i]);
  }

  // Its keys go with it.
  void delete_account(const RowLayout::Account& stored) {
    auto remove = store_.prepared("DELETE FROM users WHERE id = ?1");
    sql::bind_int(*remove, 1, stored.id);
    sql::exec_and_reset(*remove);
  }

 private:
  void insert_key(std::int64_t user_id, const ScannedKey& key) {
    auto insert = store_.prepared(
        "INSERT INTO authorized_keys (user_id, key_body, key_line) VALUES (?1, ?2, ?3)");
    sql::bind_int(*insert, 1, user_id);
    sql::bind_text(*insert, 2, key.body);
    sql::bind_text(*insert, 3, key.line);
    sql::exec_and_reset(*insert);
  }

  void overwrite_key(std::int64_t key_id, const ScannedKey& key) {
    auto update =
        store_.prepared("UPDATE authorized_keys SET key_body = ?2, key_line = ?3 WHERE id = ?1");
    sql::bind_int(*update, 1, key_id);
    sql::bind_text(*update, 2, key.body);
    sql::bind_text(*update, 3, key.line);
    sql::exec_and_reset(*update);
  }

  void delete_key(std::int64_t key_id) {
    auto remove = store_.prepared("DELETE FROM authorized_keys WHERE id = ?1");
    sql::bind_int(*remove, 1, key_id);
    sql::exec_and_reset(*remove);
  }

  Store& store_;
  std::int64_t server_id_;
};

}  // namespace

// A whole-fleet scan that changes keys would otherwise delete and insert every account and key
// row; overwriting the rows in place where they differ halves that, and a rescan that changed
// one key writes one row.
util::Result<bool> replace_accounts(Store& store, std::int64_t server_id,
                                    const std::vector<ScannedAccount>& accounts,
                                    const std::vector<std::string_view>& unreadable) {
  return sql::guarded([&] {
    std::map<std::string, std::vector<KeptKey>, std::less<>> kept;
    std::vector<ScannedAccount> resolved;
    if (!unreadable.empty()) {
      kept = stored_keys(store, server_id, unreadable);
      resolved = wanted_accounts(accounts, unreadable, kept);
    }
    const std::vector<ScannedAccount>& wanted = unreadable.empty() ? accounts : resolved;
    const RowLayout layout = stored_layout(store, server_id, wanted);
    if (layout.same) return false;
    Savepoint savepoint(store, "replace_accounts");
    AccountWriter writer(store, server_id);
    const std::size_t common = std::min(layout.accounts.size(), wanted.size());
    for (std::size_t i = 0; i < common; ++i) {
      writer.rewrite_account(layout, layout.accounts[i], wanted[i]);
    }
    for (std::size_t i = common; i < layout.accounts.size(); ++i) {
      writer.delete_account(layout.accounts[i]);
    }
    for (std::size_t i = common; i < wanted.size(); ++i) writer.insert_account(wanted[i]);
    savepoint.release();
    return true;
  });
}

}  // namespace tarnwick::store
