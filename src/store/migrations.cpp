#include "store/migrations.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace tarnwick::store::migrations {
namespace {

constexpr std::array<std::string_view, STEP_COUNT> STEPS = {
    // 1
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE tabs (id INTEGER PRIMARY KEY, ordinal INTEGER NOT NULL, name TEXT NOT NULL,"
    " ssh_user TEXT NOT NULL, sudo INTEGER NOT NULL DEFAULT 0, sudo_password BLOB);"
    "CREATE TABLE servers (id INTEGER PRIMARY KEY,"
    " tab_id INTEGER NOT NULL REFERENCES tabs(id) ON DELETE CASCADE,"
    " ssh_hostname TEXT NOT NULL, ip TEXT NOT NULL, sudo_password BLOB);"
    "CREATE TABLE users (id INTEGER PRIMARY KEY,"
    " server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE, name TEXT NOT NULL);"
    "CREATE TABLE authorized_keys (id INTEGER PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " key_body TEXT NOT NULL, key_line TEXT NOT NULL);"
    "CREATE TABLE keyring (id INTEGER PRIMARY KEY, name TEXT NOT NULL, algo TEXT NOT NULL,"
    " body TEXT NOT NULL, comment TEXT NOT NULL DEFAULT '');",
    // 2
    "ALTER TABLE servers ADD COLUMN ssh_user TEXT;",
    // 3
    "ALTER TABLE tabs ADD COLUMN self_key TEXT;",
    // 4
    "ALTER TABLE servers ADD COLUMN os_name TEXT;"
    "ALTER TABLE servers ADD COLUMN os_version TEXT;"
    "ALTER TABLE servers ADD COLUMN kernel TEXT;"
    "ALTER TABLE servers ADD COLUMN arch TEXT;"
    "ALTER TABLE servers ADD COLUMN reboot INTEGER;"
    "ALTER TABLE servers ADD COLUMN updates INTEGER;"
    "ALTER TABLE servers ADD COLUMN last_update TEXT;"
    "ALTER TABLE servers ADD COLUMN comment TEXT;",
    // 5
    "ALTER TABLE servers ADD COLUMN collapsed INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE servers ADD COLUMN scan_error TEXT;",
    // 6
    "ALTER TABLE servers ADD COLUMN security_updates INTEGER;",
    // 7
    "CREATE TABLE history (server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
    " date TEXT NOT NULL, security INTEGER NOT NULL, updates INTEGER NOT NULL,"
    " reboot INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (server_id, date));"
    "ALTER TABLE servers ADD COLUMN collector_ok INTEGER;",
    // 8
    "ALTER TABLE tabs ADD COLUMN deleted_at TEXT;"
    "ALTER TABLE servers ADD COLUMN deleted_at TEXT;"
    "ALTER TABLE keyring ADD COLUMN deleted_at TEXT;",
};

static_assert(STEP_COUNT == SCHEMA_VERSION);

}  // namespace

util::Result<int> read_version(SQLite::Database& db) {
  try {
    SQLite::Statement query(db, "PRAGMA user_version");
    if (!query.executeStep()) return 0;
    return query.getColumn(0).getInt();
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

util::Status write_version(SQLite::Database& db, int version) {
  // A pragma takes no bound parameters; the value is always one of our own integers.
  try {
    db.exec("PRAGMA user_version = " + std::to_string(version) + ";");
    return {};
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

util::Status run_steps(SQLite::Database& db, int from_version, int up_to_step) {
  const int last = std::min(up_to_step, STEP_COUNT);
  for (int step = std::max(from_version, 0) + 1; step <= last; ++step) {
    try {
      db.exec(std::string(STEPS[static_cast<std::size_t>(step - 1)]));
    } catch (const std::exception& e) {
      return util::fail(e.what());
    }
  }
  return {};
}

namespace {

// Replacing one server's accounts deletes them by server and cascades to their keys by
// account; without these lookups each rescan reads the whole key table once per account,
// minutes for a large fleet. The heatmap reads a tab's history server by server from an index
// that holds all it needs. Indexes change no stored value, so every version of the program
// reads the file as before.
constexpr std::string_view LOOKUP_INDEXES =
    "CREATE INDEX IF NOT EXISTS users_by_server ON users(server_id);"
    "CREATE INDEX IF NOT EXISTS authorized_keys_by_user ON authorized_keys(user_id);"
    "CREATE INDEX IF NOT EXISTS history_by_server_day ON history(server_id, date, security);";

bool has_lookup_indexes(SQLite::Database& db) {
  return db.execAndGet(
               "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN"
               " ('users_by_server', 'authorized_keys_by_user', 'history_by_server_day')")
             .getInt() == 3;
}

// Table name to its column names.
using Columns = std::map<std::string, std::set<std::string>>;

Columns columns_of(SQLite::Database& db) {
  Columns columns;
  SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
  while (tables.executeStep()) {
    const std::string table = tables.getColumn(0).getString();
    SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?1)");
    info.bind(1, table);
    std::set<std::string>& names = columns[table];
    while (info.executeStep()) names.insert(info.getColumn(0).getString());
  }
  return columns;
}

// What every step leaves, read from a file that ran them all.
const Columns& current_columns() {
  static const Columns columns = [] {
    SQLite::Database reference(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (auto ran = run_steps(reference, 0, STEP_COUNT); !ran) return Columns{};
    return columns_of(reference);
  }();
  return columns;
}

}  // namespace

// A file whose schema lacks what this program reads would fail its first load: it is refused
// before anything is written to it. Tables and columns of its own (a newer version's) are fine.
util::Status check_schema(SQLite::Database& db, int version) {
  const Columns found = columns_of(db);
  for (const auto& [table, names] : current_columns()) {
    const auto has = found.find(table);
    if (has == found.end()) {
      return util::fail("schema version " + std::to_string(version) + " lacks table " + table);
    }
    for (const std::string& name : names) {
      if (!has->second.contains(name)) {
        return util::fail("schema version " + std::to_string(version) + " lacks column " + table +
                          "." + name);
      }
    }
  }
  return {};
}

util::Status migrate(SQLite::Database& db) {
  try {
    db.exec("PRAGMA foreign_keys = ON;");
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
  auto version = read_version(db);
  if (!version) return std::unexpected(std::move(version).error());
  if (auto ran = run_steps(db, *version, STEP_COUNT); !ran) return ran;
  try {
    if (auto checked = check_schema(db, *version); !checked) return checked;
    const bool indexed = has_lookup_indexes(db);
    // A file already at the version with its indexes is not written to: it may be read-only.
    if (*version == SCHEMA_VERSION && indexed) return {};
    // The indexes and the version together, or neither.
    SQLite::Transaction writing(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (!indexed) db.exec(std::string(LOOKUP_INDEXES));
    if (*version != SCHEMA_VERSION) {
      if (auto written = write_version(db, SCHEMA_VERSION); !written) return written;
    }
    writing.commit();
    return {};
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

}  // namespace tarnwick::store::migrations
