#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::store::test_support {

// A column as PRAGMA table_info reports it.
struct ColumnInfo {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  int primary_key = 0;
  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};
void PrintTo(const ColumnInfo& column, std::ostream* os);

std::vector<ColumnInfo> table_info(SQLite::Database& db, const std::string& table);
std::vector<std::string> column_names(SQLite::Database& db, const std::string& table);
int user_version(SQLite::Database& db);
// Every CREATE TABLE statement of the file, in name order.
std::string schema_text(SQLite::Database& db);
std::int64_t count_rows(SQLite::Database& db, const std::string& table);

// Opens a database file directly, without the store's migrations.
SQLite::Database open_raw(const std::filesystem::path& path);
// Creates a file holding steps 1..steps only, with `version` written as its user_version.
void make_old_file(const std::filesystem::path& path, int steps, int version);

// A tab row with login user "root", sudo off and no optional values.
TabRow tab_row(std::string name);

// A store on a new file in its own temporary directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  Store& store() { return *store_; }
  const std::filesystem::path& file() const { return file_; }

  testing::TempDir dir_;
  std::filesystem::path file_;
  std::optional<Store> store_;
};

}  // namespace tarnwick::store::test_support
