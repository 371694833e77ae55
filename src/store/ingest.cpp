#include "store/ingest.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sql.hpp"

namespace tarnwick::store {
namespace {

// SQLiteCpp's own savepoint leaves the savepoint open after a rollback; this one always
// releases it, so an outermost savepoint never leaves a transaction behind.
class Savepoint {
 public:
  Savepoint(Store& store, std::string name) : store_(store), name_(std::move(name)) {
    run("SAVEPOINT ");
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    if (released_) return;
    try {
      run("ROLLBACK TO ");
      run("RELEASE ");
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing left to undo with
    }
  }
  void release() {
    run("RELEASE ");
    released_ = true;
  }

 private:
  void run(std::string_view verb) { store_.prepared(std::string(verb) + name_)->exec(); }

  Store& store_;
  std::string name_;
  bool released_ = false;
};

void run(SQLite::Statement& stmt) {
  stmt.exec();
  stmt.reset();
}

struct KeptKey {
  std::string body;
  std::string line;
};

// What the store holds for the accounts named: their keys in storage order, for those it has.
std::map<std::string, std::vector<KeptKey>, std::less<>> stored_keys(
    Store& store, std::int64_t server_id, const std::vector<std::string_view>& names) {
  std::map<std::string, std::vector<KeptKey>, std::less<>> kept;
  auto prepared = store.prepared(
      "SELECT k.key_body, k.key_line FROM users u "
      "LEFT JOIN authorized_keys k ON k.user_id = u.id "
      "WHERE u.server_id = ?1 AND u.name = ?2 ORDER BY u.id, k.id");
  SQLite::Statement& query = *prepared;
  for (std::string_view name : names) {
    if (kept.contains(name)) continue;
    sql::bind_int(query, 1, server_id);
    sql::bind_text(query, 2, name);
    bool found = false;
    std::vector<KeptKey> keys;
    while (query.executeStep()) {
      found = true;
      if (query.getColumn(0).isNull()) continue;
      keys.push_back({query.getColumn(0).getString(), query.getColumn(1).getString()});
    }
    query.reset();
    if (found) kept.emplace(std::string(name), std::move(keys));
  }
  return kept;
}

// Whether the server's stored accounts are exactly `accounts`: the same names in the same
// order, each with the same key lines in the same order. A rescan that finds nothing changed
// then writes nothing, which is most of a whole-fleet batch's time.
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

// Whether the store holds every sample as given, a later sample of the same server and date
// counting instead of an earlier one. A daily rescan brings back the days it brought before,
// and reading them is cheaper than the upserts that would change nothing.
bool holds_samples(Store& store, const std::vector<HistorySample>& samples) {
  std::map<std::pair<std::int64_t, std::string_view>, const HistorySample*> wanted;
  for (const HistorySample& sample : samples) wanted[{sample.server_id, sample.date}] = &sample;
  auto prepared = store.prepared(
      "SELECT date, security, updates, reboot FROM history "
      "WHERE server_id = ?1 AND date BETWEEN ?2 AND ?3");
  SQLite::Statement& query = *prepared;
  for (auto first = wanted.begin(); first != wanted.end();) {
    const std::int64_t server_id = first->first.first;
    auto last = first;
    for (auto next = first; next != wanted.end() && next->first.first == server_id; ++next) {
      last = next;
    }
    sql::bind_int(query, 1, server_id);
    sql::bind_text(query, 2, first->first.second);
    sql::bind_text(query, 3, last->first.second);
    std::size_t matching = 0;
    while (query.executeStep()) {
      const auto found = wanted.find({server_id, sql::text_view(query.getColumn(0))});
      if (found == wanted.end()) continue;
      const HistorySample& sample = *found->second;
      if (sql::integer(query.getColumn(1)) != sample.security ||
          sql::integer(query.getColumn(2)) != sample.updates ||
          sql::boolean(query.getColumn(3)) != sample.reboot) {
        return false;
      }
      ++matching;
    }
    query.reset();
    if (matching != static_cast<std::size_t>(std::distance(first, std::next(last)))) return false;
    first = std::next(last);
  }
  return true;
}

}  // namespace

util::Result<bool> replace_accounts(Store& store, std::int64_t server_id,
                                    const std::vector<ScannedAccount>& accounts,
                                    const std::vector<std::string_view>& unreadable) {
  return sql::guarded([&] {
    if (unreadable.empty() && holds_exactly(store, server_id, accounts)) return false;
    Savepoint savepoint(store, "replace_accounts");
    auto kept = stored_keys(store, server_id, unreadable);
    const auto is_unreadable = [&](std::string_view name) {
      return std::find(unreadable.begin(), unreadable.end(), name) != unreadable.end();
    };
    {
      auto remove = store.prepared("DELETE FROM users WHERE server_id = ?1");
      sql::bind_int(*remove, 1, server_id);
      remove->exec();
    }
    auto user_insert = store.prepared("INSERT INTO users (server_id, name) VALUES (?1, ?2)");
    auto key_insert = store.prepared(
        "INSERT INTO authorized_keys (user_id, key_body, key_line) VALUES (?1, ?2, ?3)");
    SQLite::Statement& user = *user_insert;
    SQLite::Statement& key = *key_insert;
    const auto insert = [&](std::string_view name, const auto& keys) {
      sql::bind_int(user, 1, server_id);
      sql::bind_text(user, 2, name);
      run(user);
      const std::int64_t user_id = store.db().getLastInsertRowid();
      for (const auto& line : keys) {
        sql::bind_int(key, 1, user_id);
        sql::bind_text(key, 2, line.body);
        sql::bind_text(key, 3, line.line);
        run(key);
      }
    };
    for (const ScannedAccount& account : accounts) {
      if (!is_unreadable(account.name)) {
        insert(account.name, account.keys);
        continue;
      }
      const auto stored = kept.find(account.name);
      if (stored == kept.end()) {
        insert(account.name, std::vector<KeptKey>{});
      } else {
        insert(account.name, stored->second);
        kept.erase(stored);
      }
    }
    // Unreadable accounts the scan did not list stay as stored, in the order named.
    for (std::string_view name : unreadable) {
      const auto stored = kept.find(name);
      if (stored == kept.end()) continue;
      insert(name, stored->second);
      kept.erase(stored);
    }
    savepoint.release();
    return true;
  });
}

util::Status upsert_history_samples(Store& store, const std::vector<HistorySample>& samples) {
  return sql::guarded([&] {
    if (holds_samples(store, samples)) return;
    Savepoint savepoint(store, "upsert_history");
    auto prepared = store.prepared(
        "INSERT INTO history (server_id, date, security, updates, reboot) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(server_id, date) DO UPDATE SET "
        "security = excluded.security, updates = excluded.updates, reboot = excluded.reboot "
        // A sample a rescan brings again unchanged is not written again.
        "WHERE security IS NOT excluded.security OR updates IS NOT excluded.updates "
        "OR reboot IS NOT excluded.reboot");
    SQLite::Statement& upsert = *prepared;
    for (const HistorySample& sample : samples) {
      sql::bind_int(upsert, 1, sample.server_id);
      sql::bind_text(upsert, 2, sample.date);
      sql::bind_int(upsert, 3, sample.security);
      sql::bind_int(upsert, 4, sample.updates);
      sql::bind_bool(upsert, 5, sample.reboot);
      run(upsert);
    }
    savepoint.release();
  });
}

}  // namespace tarnwick::store
