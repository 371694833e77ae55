#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"

namespace tarnwick::store::test_support {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets or unsets one environment variable and restores its old value when dropped.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A tab row with login user "root", sudo off and no optional values.
TabRow tab_row(std::string name);

// A store on a new file in its own temporary directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  Store& store() { return *store_; }
  const std::filesystem::path& file() const { return file_; }

  TempDir dir_;
  std::filesystem::path file_;
  std::optional<Store> store_;
};

}  // namespace tarnwick::store::test_support
