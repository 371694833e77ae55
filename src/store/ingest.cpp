#include "store/ingest.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

#include "store/sql.hpp"

namespace tarnwick::store {
namespace {

// SQLiteCpp's own savepoint leaves the savepoint open after a rollback; this one always
// releases it, so an outermost savepoint never leaves a transaction behind.
class Savepoint {
 public:
  Savepoint(SQLite::Database& db, std::string name) : db_(db), name_(std::move(name)) {
    db_.exec("SAVEPOINT " + name_);
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    if (released_) return;
    try {
      db_.exec("ROLLBACK TO " + name_);
      db_.exec("RELEASE " + name_);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing left to undo with
    }
  }
  void release() {
    db_.exec("RELEASE " + name_);
    released_ = true;
  }

 private:
  SQLite::Database& db_;
  std::string name_;
  bool released_ = false;
};

void run(SQLite::Statement& stmt) {
  stmt.exec();
  stmt.reset();
}

}  // namespace

util::Status replace_accounts(Store& store, std::int64_t server_id,
                              const std::vector<ScannedAccount>& accounts) {
  return sql::guarded([&] {
    Savepoint savepoint(store.db(), "replace_accounts");
    SQLite::Statement remove(store.db(), "DELETE FROM users WHERE server_id = ?1");
    sql::bind_int(remove, 1, server_id);
    remove.exec();
    SQLite::Statement user(store.db(), "INSERT INTO users (server_id, name) VALUES (?1, ?2)");
    SQLite::Statement key(store.db(),
                          "INSERT INTO authorized_keys (user_id, key_body, key_line) "
                          "VALUES (?1, ?2, ?3)");
    for (const ScannedAccount& account : accounts) {
      sql::bind_int(user, 1, server_id);
      sql::bind_text(user, 2, account.name);
      run(user);
      const std::int64_t user_id = store.db().getLastInsertRowid();
      for (const ScannedKey& line : account.keys) {
        sql::bind_int(key, 1, user_id);
        sql::bind_text(key, 2, line.body);
        sql::bind_text(key, 3, line.line);
        run(key);
      }
    }
    savepoint.release();
  });
}

util::Status upsert_history_samples(Store& store, const std::vector<HistorySample>& samples) {
  return sql::guarded([&] {
    Savepoint savepoint(store.db(), "upsert_history");
    SQLite::Statement upsert(
        store.db(),
        "INSERT INTO history (server_id, date, security, updates, reboot) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(server_id, date) DO UPDATE SET "
        "security = excluded.security, updates = excluded.updates, reboot = excluded.reboot");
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
