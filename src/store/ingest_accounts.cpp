#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/ingest.hpp"
#include "store/savepoint.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {
namespace {

struct StoredKey {
  std::int64_t id = 0;
  std::string body;
  std::string line;
};

struct StoredAccount {
  std::int64_t id = 0;
  std::string name;
  std::vector<StoredKey> keys;
};

// The server's accounts with their keys, both in storage order.
std::vector<StoredAccount> stored_accounts(Store& store, std::int64_t server_id) {
  auto prepared = store.prepared(
      "SELECT u.id, u.name, k.id, k.key_body, k.key_line FROM users u "
      "LEFT JOIN authorized_keys k ON k.user_id = u.id "
      "WHERE u.server_id = ?1 ORDER BY u.id, k.id");
  SQLite::Statement& query = *prepared;
  sql::bind_int(query, 1, server_id);
  std::vector<StoredAccount> accounts;
  while (query.executeStep()) {
    const std::int64_t user_id = sql::integer(query.getColumn(0));
    if (accounts.empty() || accounts.back().id != user_id) {
      accounts.push_back({user_id, sql::text(query.getColumn(1)), {}});
    }
    if (query.getColumn(2).isNull()) continue;
    accounts.back().keys.push_back({sql::integer(query.getColumn(2)), sql::text(query.getColumn(3)),
                                    sql::text(query.getColumn(4))});
  }
  return accounts;
}

// What the server's accounts are to be: the scanned ones, except that an unreadable account
// keeps the keys stored for it (those of every stored account of its name) and one the scan
// did not list is kept after the listed ones, in the order named. The keys may view `stored`.
std::vector<ScannedAccount> wanted_accounts(const std::vector<ScannedAccount>& scanned,
                                            const std::vector<std::string_view>& unreadable,
                                            const std::vector<StoredAccount>& stored) {
  std::map<std::string_view, std::vector<ScannedKey>> kept;
  for (const StoredAccount& account : stored) {
    if (std::find(unreadable.begin(), unreadable.end(), account.name) == unreadable.end()) continue;
    auto& keys = kept[account.name];
    for (const StoredKey& key : account.keys) keys.push_back({key.body, key.line});
  }
  std::vector<ScannedAccount> wanted;
  const auto keep = [&](std::string_view name) {
    const auto found = kept.find(name);
    if (found == kept.end()) return false;
    wanted.push_back({name, std::move(found->second)});
    kept.erase(found);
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

// Whether the server's stored accounts are exactly `accounts`: the same names in the same
// order, each with the same key lines in the same order. Compared as read, without copying a
// text: a rescan that finds nothing changed is most of a whole-fleet batch.
bool holds_exactly(Store& store, std::int64_t server_id,
                   const std::vector<ScannedAccount>& accounts) {
  auto prepared = store.prepared(
      "SELECT u.id, u.name, k.key_body, k.key_line FROM users u "
      "LEFT JOIN authorized_keys k ON k.user_id = u.id "
      "WHERE u.server_id = ?1 ORDER BY u.id, k.id");
  SQLite::Statement& query = *prepared;
  sql::bind_int(query, 1, server_id);
  const ScannedAccount* account = nullptr;
  std::size_t next_account = 0;
  std::size_t next_key = 0;
  std::int64_t current_user = 0;
  while (query.executeStep()) {
    const std::int64_t user_id = sql::integer(query.getColumn(0));
    if (account == nullptr || user_id != current_user) {
      if (account != nullptr && next_key != account->keys.size()) return false;
      if (next_account == accounts.size()) return false;
      account = &accounts[next_account++];
      if (sql::text_view(query.getColumn(1)) != account->name) return false;
      current_user = user_id;
      next_key = 0;
    }
    if (query.getColumn(2).isNull()) continue;
    if (next_key == account->keys.size()) return false;
    const ScannedKey& key = account->keys[next_key++];
    if (sql::text_view(query.getColumn(2)) != key.body ||
        sql::text_view(query.getColumn(3)) != key.line) {
      return false;
    }
  }
  if (account != nullptr && next_key != account->keys.size()) return false;
  return next_account == accounts.size();
}

bool same_key(const StoredKey& stored, const ScannedKey& wanted) {
  return stored.body == wanted.body && stored.line == wanted.line;
}

bool same_accounts(const std::vector<StoredAccount>& stored,
                   const std::vector<ScannedAccount>& wanted) {
  return std::equal(stored.begin(), stored.end(), wanted.begin(), wanted.end(),
                    [](const StoredAccount& held, const ScannedAccount& want) {
                      return held.name == want.name &&
                             std::equal(held.keys.begin(), held.keys.end(), want.keys.begin(),
                                        want.keys.end(), same_key);
                    });
}

void run(SQLite::Statement& stmt) {
  stmt.exec();
  stmt.reset();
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
    run(*insert);
    const std::int64_t user_id = store_.db().getLastInsertRowid();
    for (const ScannedKey& key : account.keys) insert_key(user_id, key);
  }

  // The stored account at a position becomes the wanted one: its row renamed if need be, its
  // keys overwritten where they differ, the surplus on either side deleted or appended.
  void rewrite_account(const StoredAccount& stored, const ScannedAccount& wanted) {
    if (stored.name != wanted.name) {
      auto rename = store_.prepared("UPDATE users SET name = ?2 WHERE id = ?1");
      sql::bind_int(*rename, 1, stored.id);
      sql::bind_text(*rename, 2, wanted.name);
      run(*rename);
    }
    const std::size_t common = std::min(stored.keys.size(), wanted.keys.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (!same_key(stored.keys[i], wanted.keys[i]))
        overwrite_key(stored.keys[i].id, wanted.keys[i]);
    }
    for (std::size_t i = common; i < stored.keys.size(); ++i) delete_key(stored.keys[i].id);
    for (std::size_t i = common; i < wanted.keys.size(); ++i) insert_key(stored.id, wanted.keys[i]);
  }

  // Its keys go with it.
  void delete_account(const StoredAccount& stored) {
    auto remove = store_.prepared("DELETE FROM users WHERE id = ?1");
    sql::bind_int(*remove, 1, stored.id);
    run(*remove);
  }

 private:
  void insert_key(std::int64_t user_id, const ScannedKey& key) {
    auto insert = store_.prepared(
        "INSERT INTO authorized_keys (user_id, key_body, key_line) VALUES (?1, ?2, ?3)");
    sql::bind_int(*insert, 1, user_id);
    sql::bind_text(*insert, 2, key.body);
    sql::bind_text(*insert, 3, key.line);
    run(*insert);
  }

  void overwrite_key(std::int64_t key_id, const ScannedKey& key) {
    auto update =
        store_.prepared("UPDATE authorized_keys SET key_body = ?2, key_line = ?3 WHERE id = ?1");
    sql::bind_int(*update, 1, key_id);
    sql::bind_text(*update, 2, key.body);
    sql::bind_text(*update, 3, key.line);
    run(*update);
  }

  void delete_key(std::int64_t key_id) {
    auto remove = store_.prepared("DELETE FROM authorized_keys WHERE id = ?1");
    sql::bind_int(*remove, 1, key_id);
    run(*remove);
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
    if (unreadable.empty() && holds_exactly(store, server_id, accounts)) return false;
    const std::vector<StoredAccount> stored = stored_accounts(store, server_id);
    std::vector<ScannedAccount> resolved;
    if (!unreadable.empty()) resolved = wanted_accounts(accounts, unreadable, stored);
    const std::vector<ScannedAccount>& wanted = unreadable.empty() ? accounts : resolved;
    if (same_accounts(stored, wanted)) return false;
    Savepoint savepoint(store, "replace_accounts");
    AccountWriter writer(store, server_id);
    const std::size_t common = std::min(stored.size(), wanted.size());
    for (std::size_t i = 0; i < common; ++i) writer.rewrite_account(stored[i], wanted[i]);
    for (std::size_t i = common; i < stored.size(); ++i) writer.delete_account(stored[i]);
    for (std::size_t i = common; i < wanted.size(); ++i) writer.insert_account(wanted[i]);
    savepoint.release();
    return true;
  });
}

}  // namespace tarnwick::store
