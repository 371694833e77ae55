/*
 * Verifies that Store::open_file brings a database file to SCHEMA_VERSION, with exactly the
 * expected columns, foreign keys and lookup indexes. Old files are built with make_old_file, which
 * runs a number of early steps and sets a claimed version. Opening such a file must then run only
 * the missing steps and keep its rows. A file claiming version 8 or more must run no step. A file
 * whose schema lacks a table or column must be refused with its bytes untouched. A step that fails
 * midway must leave its earlier statements and the old version in place. migrations::run_steps is
 * also checked on its own for applying just a requested range of steps.
 */
#include "store/migrations.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "store/queries.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::store {
namespace {

using test_support::column_names;
using test_support::ColumnInfo;
using test_support::make_old_file;
using test_support::open_raw;
using test_support::schema_text;
using test_support::table_info;
using test_support::user_version;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::TempDir;

// Builds one expected column in ColumnInfo's field order. pk is the column's place in the primary
// key and stays 0 outside it, so history's 1 and 2 make (server_id, date) a two-column key.
// default_value holds the default's SQL text, which is why the empty-string default is written
// with its quotes.
ColumnInfo col(std::string name, std::string type, bool not_null = false,
               std::optional<std::string> default_value = std::nullopt, int pk = 0) {
  return {std::move(name), std::move(type), not_null, std::move(default_value), pk};
}

const std::map<std::string, std::vector<ColumnInfo>>& expected_schema() {
  // Built once and shared by expect_current_schema and foreign_keys. Being a std::map, it is
  // iterated in table-name order.
  static const std::map<std::string, std::vector<ColumnInfo>> schema = {
      {"meta", {col("key", "TEXT", false, {}, 1), col("value", "BLOB", true)}},
      {"tabs",
       {col("id", "INTEGER", false, {}, 1), col("ordinal", "INTEGER", true),
        col("name", "TEXT", true), col("ssh_user", "TEXT", true), col("sudo", "INTEGER", true, "0"),
        col("sudo_password", "BLOB"), col("self_key", "TEXT"), col("deleted_at", "TEXT")}},
      {"servers",
       {col("id", "INTEGER", false, {}, 1), col("tab_id", "INTEGER", true),
        col("ssh_hostname", "TEXT", true), col("ip", "TEXT", true), col("sudo_password", "BLOB"),
        col("ssh_user", "TEXT"), col("os_name", "TEXT"), col("os_version", "TEXT"),
        col("kernel", "TEXT"), col("arch", "TEXT"), col("reboot", "INTEGER"),
        col("updates", "INTEGER"), col("last_update", "TEXT"), col("comment", "TEXT"),
        col("collapsed", "INTEGER", true, "0"), col("scan_error", "TEXT"),
        col("security_updates", "INTEGER"), col("collector_ok", "INTEGER"),
        col("deleted_at", "TEXT")}},
      {"users",
       {col("id", "INTEGER", false, {}, 1), col("server_id", "INTEGER", true),
        col("name", "TEXT", true)}},
      {"authorized_keys",
       {col("id", "INTEGER", false, {}, 1), col("user_id", "INTEGER", true),
        col("key_body", "TEXT", true), col("key_line", "TEXT", true)}},
      {"keyring",
       {col("id", "INTEGER", false, {}, 1), col("name", "TEXT", true), col("algo", "TEXT", true),
        col("body", "TEXT", true), col("comment", "TEXT", true, "''"), col("deleted_at", "TEXT")}},
      {"history",
       {col("server_id", "INTEGER", true, {}, 1), col("date", "TEXT", true, {}, 2),
        col("security", "INTEGER", true), col("updates", "INTEGER", true),
        col("reboot", "INTEGER", true, "0")}},
  };
  return schema;
}

// "child.column -> parent ON DELETE action" for every foreign key of the file.
std::vector<std::string> foreign_keys(SQLite::Database& db) {
  std::vector<std::string> keys;
  // Only the tables named in expected_schema are queried, so a foreign key on any other table
  // would not appear in the result.
  for (const auto& [table, columns] : expected_schema()) {
    SQLite::Statement query(db,
                            "SELECT \"from\", \"table\", \"to\", on_delete "
                            "FROM pragma_foreign_key_list(?1)");
    query.bind(1, table);
    while (query.executeStep()) {
      keys.push_back(table + "." + query.getColumn(0).getString() + " -> " +
                     query.getColumn(1).getString() + "." + query.getColumn(2).getString() + " " +
                     query.getColumn(3).getString());
    }
  }
  return keys;
}

void expect_current_schema(SQLite::Database& db) {
  for (const auto& [table, columns] : expected_schema()) {
    // The comparison covers each column's type, NOT NULL flag, default and key position, in
    // declaration order, so an added, dropped or reordered column fails here.
    EXPECT_EQ(table_info(db, table), columns) << "table " << table;
  }
  EXPECT_THAT(foreign_keys(db),
              ::testing::UnorderedElementsAre("servers.tab_id -> tabs.id CASCADE",
                                              "users.server_id -> servers.id CASCADE",
                                              "authorized_keys.user_id -> users.id CASCADE",
                                              "history.server_id -> servers.id CASCADE"));
  // The sqlite_autoindex_ indexes that SQLite creates for keys and unique constraints are
  // excluded. The stored CREATE text is compared exactly, so any change to an index's columns or
  // spelling shows up.
  SQLite::Statement indexes(db,
                            "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' "
                            "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name");
  std::vector<std::string> found;
  while (indexes.executeStep()) found.push_back(indexes.getColumn(0).getString());
  EXPECT_THAT(found, ::testing::ElementsAre(
                         "authorized_keys_by_user: CREATE INDEX authorized_keys_by_user ON "
                         "authorized_keys(user_id)",
                         "history_by_server_day: CREATE INDEX history_by_server_day ON "
                         "history(server_id, date, security)",
                         "users_by_server: CREATE INDEX users_by_server ON users(server_id)"));
}

// A missing file is created and run through every step. It is reopened raw so the check reads what
// is on disk, not the Store's own view.
TEST(Migrations, NewFileGetsEveryStepAndVersion8) {
  TempDir dir;
  const auto file = dir.path() / "tarnwick.db";
  auto store = Store::open_file(file);
  ASSERT_TRUE(store) << store.error().chain();

  auto db = open_raw(file);
  EXPECT_EQ(user_version(db), SCHEMA_VERSION);
  expect_current_schema(db);
}

// A file written before the heatmap's index existed has the other two: it gets the third.
TEST(Migrations, AFileMissingOneLookupIndexGetsIt) {
  TempDir dir;
  const auto file = dir.path() / "tarnwick.db";
  ASSERT_TRUE(Store::open_file(file));
  // The file already stands at version 8, so no step runs on reopening. Because the index still
  // comes back, lookup indexes are created on open outside the numbered steps.
  open_raw(file).exec("DROP INDEX history_by_server_day");
  auto store = Store::open_file(file);
  ASSERT_TRUE(store) << store.error().chain();
  auto db = open_raw(file);
  expect_current_schema(db);
}

TEST(Migrations, ConnectionSettingsAreApplied) {
  TempDir dir;
  auto store = Store::open_file(dir.path() / "tarnwick.db");
  ASSERT_TRUE(store) << store.error().chain();
  auto& db = store->db();
  EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 1);
  // SQLite's busy_timeout is in milliseconds, so this is five seconds of waiting on a locked file
  // before an error.
  EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout").getInt(), 5000);

  // With extended result codes the connection reports the precise constraint.
  EXPECT_NE(sqlite3_exec(db.getHandle(), "INSERT INTO tabs (ordinal, name) VALUES (0, 'x')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_errcode(db.getHandle()), SQLITE_CONSTRAINT_NOTNULL);
}

TEST(Migrations, Version3FileGetsSteps4To8AndKeepsItsRows) {
  TempDir dir;
  const auto file = dir.path() / "tarnwick.db";
  // The file has only steps 1 to 3 and claims version 3.
  make_old_file(file, 3, 3);
  {
    auto db = open_raw(file);
    // This confirms that servers starts with just the early columns, so every later column checked
    // below must come from the migration.
    ASSERT_THAT(column_names(db, "servers"),
                ElementsAre("id", "tab_id", "ssh_hostname", "ip", "sudo_password", "ssh_user"));
    // One row goes into each table, including meta, so that every table's data can be traced
    // through steps 4 to 8.
    db.exec(
        "INSERT INTO meta (key, value) VALUES ('mark_missing', X'31');"
        "INSERT INTO tabs (id, ordinal, name, ssh_user, sudo, sudo_password, self_key)"
        " VALUES (4, 2, 'prod', 'admin', 1, X'0102', 'AAAAbody');"
        "INSERT INTO servers (id, tab_id, ssh_hostname, ip, sudo_password, ssh_user)"
        " VALUES (7, 4, 'web1', '10.0.0.1', X'0a0b', 'deploy');"
        "INSERT INTO users (id, server_id, name) VALUES (9, 7, 'alice');"
        "INSERT INTO authorized_keys (user_id, key_body, key_line)"
        " VALUES (9, 'AAAAbody', 'ssh-ed25519 AAAAbody alice@laptop');"
        "INSERT INTO keyring (id, name, algo, body) VALUES (3, 'alice', 'ssh-ed25519', "
        "'AAAAbody');");
  }

  auto store = Store::open_file(file);
  ASSERT_TRUE(store) << store.error().chain();
  {
    auto db = open_raw(file);
    EXPECT_EQ(user_version(db), 8);
    expect_current_schema(db);
    // Existing rows must receive collapsed as the integer 0, and typeof confirms it is stored as
    // an integer rather than text.
    SQLite::Statement collapsed(db, "SELECT collapsed, typeof(collapsed) FROM servers");
    ASSERT_TRUE(collapsed.executeStep());
    EXPECT_EQ(collapsed.getColumn(0).getInt(), 0);
    EXPECT_EQ(collapsed.getColumn(1).getString(), "integer");
  }

  auto tabs = load_tabs(*store);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ((*tabs)[0].id, 4);
  EXPECT_EQ((*tabs)[0].name, "prod");
  EXPECT_EQ((*tabs)[0].ssh_user, "admin");
  EXPECT_TRUE((*tabs)[0].sudo);
  EXPECT_TRUE((*tabs)[0].has_sudo_password);
  EXPECT_EQ((*tabs)[0].self_key, "AAAAbody");

  auto servers = export_servers(*store, 4);
  ASSERT_TRUE(servers);
  ServerRow expected;
  expected.id = 7;
  expected.ssh_hostname = "web1";
  expected.ip = "10.0.0.1";
  expected.sudo_password = Blob{0x0a, 0x0b};
  expected.ssh_user = "deploy";
  EXPECT_THAT(*servers, ElementsAre(expected));  // every later column NULL, collapsed 0

  auto users = load_users(*store, 7);
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  auto keys = load_authorized_keys(*store, (*users)[0].id);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].line(), "ssh-ed25519 AAAAbody alice@laptop");
  auto ring = load_keyring(*store);
  ASSERT_TRUE(ring);
  // The keyring row was inserted without a comment, so it reads back as the column default, an
  // empty string.
  EXPECT_THAT(*ring, ElementsAre(KeyringKey{3, "alice", "ssh-ed25519", "AAAAbody", ""}));
  EXPECT_EQ(meta_get(*store, "mark_missing").value(), Blob{'1'});
}

// A file claiming version 8 or more runs no step: a rerun of step 8 would fail on the
// deleted_at columns it has. Its version is then written as 8 and nothing else changes.
class ClaimedVersion : public ::testing::TestWithParam<int> {};

TEST_P(ClaimedVersion, RunsNoStepAndWritesVersion8) {
  TempDir dir;
  const auto file = dir.path() / "tarnwick.db";
  make_old_file(file, 8, GetParam());
  std::string schema_before;
  {
    auto db = open_raw(file);
    // A row is added so the test can show that no data is lost when no step runs.
    db.exec("INSERT INTO tabs (ordinal, name, ssh_user) VALUES (0, 'default', 'root');");
    schema_before = schema_text(db);
  }

  {
    // The scope closes the Store before the file is reopened raw.
    auto store = Store::open_file(file);
    ASSERT_TRUE(store) << store.error().chain();
  }

  auto db = open_raw(file);
  EXPECT_EQ(user_version(db), 8);
  // The schema text is unchanged even for claimed versions 9 and 1000, which shows that only the
  // version number was rewritten.
  EXPECT_EQ(schema_text(db), schema_before);
  EXPECT_EQ(db.execAndGet("SELECT name FROM tabs").getString(), "default");
}

// A file whose schema lacks what this program reads is refused before anything is written:
// not its version, not the lookup indexes. Its bytes stay as they were.
struct BrokenSchema {
  const char* label;
  int steps;
  int version;
  const char* damage;  // run on the file after its steps
  // cause is the exact text the error chain must show after "opening <path>: ".
  const char* cause;
};

class RefusedSchema : public ::testing::TestWithParam<BrokenSchema> {};

TEST_P(RefusedSchema, IsLeftByteForByteUntouched) {
  const BrokenSchema& c = GetParam();
  TempDir dir;
  const auto file = dir.path() / "tarnwick.db";
  // The file gets c.steps steps and claims c.version, so a claimed version can run ahead of the
  // steps actually present.
  make_old_file(file, c.steps, c.version);
  {
    auto db = open_raw(file);
    db.exec("INSERT INTO tabs (ordinal, name, ssh_user) VALUES (0, 'default', 'root');");
    db.exec(c.damage);
    // The steps' file has no lookup indexes: a write of them would show in the bytes.
    ASSERT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name "
                            "NOT LIKE 'sqlite_autoindex_%'")
                  .getInt(),
              0);
  }
  // The raw bytes are captured only after the raw connection has closed, so they reflect the file
  // as it sits on disk.
  const std::string before = testing::read_file(file);

  auto store = Store::open_file(file);
  ASSERT_FALSE(store);
  // The error chain joins the outer "opening <path>" message and the schema cause with ": ".
  EXPECT_EQ(store.error().chain(), "opening " + file.string() + ": " + c.cause);
  EXPECT_EQ(testing::read_file(file), before);
  auto db = open_raw(file);
  // The claimed version survives, confirming the refusal happens before anything is written.
  EXPECT_EQ(user_version(db), c.version);
}

// "SELECT 1" is a harmless statement for cases whose only damage is a missing step 8. Each case's
// label becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Migrations, RefusedSchema,
    ::testing::Values(
        // Steps 1-7 only: no deleted_at anywhere.
        BrokenSchema{"claims_8_without_step_8", 7, 8, "SELECT 1",
                     "schema version 8 lacks column keyring.deleted_at"},
        BrokenSchema{"claims_99_without_step_8", 7, 99, "SELECT 1",
                     "schema version 99 lacks column keyring.deleted_at"},
        BrokenSchema{"version_8_without_users", 8, 8, "DROP TABLE users",
                     "schema version 8 lacks table users"},
        BrokenSchema{"version_99_without_history", 8, 99, "DROP TABLE history",
                     "schema version 99 lacks table history"}),
    [](const auto& test) { return std::string(test.param.label); });

// Version 8 itself is checked along with claims above it, up to a much larger number.
INSTANTIATE_TEST_SUITE_P(Migrations, ClaimedVersion, ::testing::Values(8, 9, 1000));

TEST(Migrations, StepFailingHalfWayKeepsEarlierStatementsAndOldVersion) {
  TempDir dir;
  const auto file = dir.path() / "tarnwick.db";
  // The file stands at step 4, so opening it starts with step 5.
  make_old_file(file, 4, 4);
  {
    // Step 5 adds collapsed, then scan_error: a scan_error already present breaks its second half.
    auto db = open_raw(file);
    db.exec("ALTER TABLE servers ADD COLUMN scan_error TEXT;");
  }

  auto store = Store::open_file(file);
  ASSERT_FALSE(store);
  // The outer message names only the file, and SQLite's own message is carried as the cause.
  EXPECT_EQ(store.error().message(), "opening " + file.string());
  ASSERT_NE(store.error().cause(), nullptr);
  EXPECT_EQ(store.error().cause()->message(), "duplicate column name: scan_error");

  auto db = open_raw(file);
  // The version stays at 4, and collapsed, added by the first statement of step 5, remains. The
  // failure also keeps every later step from running, so security_updates and history are absent.
  EXPECT_EQ(user_version(db), 4);
  const auto columns = column_names(db, "servers");
  EXPECT_THAT(columns, Contains("collapsed"));
  EXPECT_THAT(columns, Not(Contains("security_updates")));
  EXPECT_FALSE(db.tableExists("history"));
}

TEST(Migrations, RunStepsAppliesOnlyTheRequestedRange) {
  TempDir dir;
  auto db = open_raw(dir.path() / "steps.db");
  // On a fresh file, the range 0 to 2 adds tabs without self_key, while servers already has
  // ssh_user.
  ASSERT_TRUE(migrations::run_steps(db, 0, 2));
  EXPECT_THAT(column_names(db, "tabs"),
              ElementsAre("id", "ordinal", "name", "ssh_user", "sudo", "sudo_password"));
  EXPECT_THAT(column_names(db, "servers"), Contains("ssh_user"));
  // Continuing from 2 to 3 adds self_key and nothing from any later step, such as os_name.
  ASSERT_TRUE(migrations::run_steps(db, 2, 3));
  EXPECT_THAT(column_names(db, "tabs"), Contains("self_key"));
  EXPECT_THAT(column_names(db, "servers"), Not(Contains("os_name")));
}

}  // namespace
}  // namespace tarnwick::store
