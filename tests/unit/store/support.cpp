#include "support.hpp"

#include <ostream>
#include <stdexcept>

#include "store/migrations.hpp"

namespace tarnwick::store::test_support {
namespace fs = std::filesystem;

// Lets gtest print a ColumnInfo in failure messages; a missing default prints as none.
void PrintTo(const ColumnInfo& column, std::ostream* os) {
  *os << "{" << column.name << " " << column.type << (column.not_null ? " NOT NULL" : "")
      << " default=" << column.default_value.value_or("none") << " pk=" << column.primary_key
      << "}";
}

std::vector<ColumnInfo> table_info(SQLite::Database& db, const std::string& table) {
  // "notnull" is quoted because NOTNULL is an SQLite keyword. Ordering by cid keeps the
  // declaration order, so two results compare position by position.
  SQLite::Statement query(db,
                          "SELECT name, type, \"notnull\", dflt_value, pk "
                          "FROM pragma_table_info(?1) ORDER BY cid");
  query.bind(1, table);
  std::vector<ColumnInfo> columns;
  while (query.executeStep()) {
    ColumnInfo column;
    column.name = query.getColumn(0).getString();
    column.type = query.getColumn(1).getString();
    column.not_null = query.getColumn(2).getInt() != 0;
    // dflt_value is NULL when a column has no default, which leaves default_value empty rather
    // than holding an empty string.
    if (!query.getColumn(3).isNull()) column.default_value = query.getColumn(3).getString();
    column.primary_key = query.getColumn(4).getInt();
    columns.push_back(std::move(column));
  }
  return columns;
}

std::vector<std::string> column_names(SQLite::Database& db, const std::string& table) {
  std::vector<std::string> names;
  for (auto& column : table_info(db, table)) names.push_back(column.name);
  return names;
}

int user_version(SQLite::Database& db) { return db.execAndGet("PRAGMA user_version").getInt(); }

std::string schema_text(SQLite::Database& db) {
  SQLite::Statement query(
      db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND sql IS NOT NULL ORDER BY name");
  std::string text;
  while (query.executeStep()) text += query.getColumn(0).getString() + "\n";
  return text;
}

std::int64_t count_rows(SQLite::Database& db, const std::string& table) {
  return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
}

SQLite::Database open_raw(const fs::path& path) {
  return SQLite::Database(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

// The stored version is written separately from the steps that run, so it can disagree with the
// schema. Either failure throws with the error chain.
void make_old_file(const fs::path& path, int steps, int version) {
  auto db = open_raw(path);
  auto ran = migrations::run_steps(db, 0, steps);
  if (!ran) throw std::runtime_error(ran.error().chain());
  auto written = migrations::write_version(db, version);
  if (!written) throw std::runtime_error(written.error().chain());
}

TabRow tab_row(std::string name) {
  TabRow row;
  row.name = std::move(name);
  row.ssh_user = "root";
  return row;
}

void StoreTest::SetUp() {
  // The ASSERT ends SetUp when opening fails, which leaves store_ empty.
  file_ = dir_.path() / "tarnwick.db";
  auto opened = Store::open_file(file_);
  ASSERT_TRUE(opened.has_value()) << opened.error().chain();
  store_.emplace(std::move(*opened));
  // Durability is not under test here, and a sync per statement dominates the run time.
  store_->db().exec("PRAGMA synchronous = OFF;");
}

}  // namespace tarnwick::store::test_support
