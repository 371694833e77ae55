#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "util/error.hpp"

namespace SQLite {
class Database;
class Transaction;
}  // namespace SQLite

namespace tarnwick::store {

inline constexpr int SCHEMA_VERSION = 8;
inline constexpr std::string_view DATABASE_FILE = "tarnwick.db";

// The home directory: $HOME, else the current user's entry in the user database.
[[nodiscard]] util::Result<std::filesystem::path> home_dir();

// The per-user data directory: $XDG_DATA_HOME/tarnwick, else ~/.local/share/tarnwick
// (on macOS ~/Library/Application Support/qv.nolo.tarnwick).
[[nodiscard]] util::Result<std::filesystem::path> data_dir();

// The single connection to the database file. Used from one thread only.
class Store {
 public:
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // Opens (creating if missing) the file with the connection settings, then migrates it.
  [[nodiscard]] static util::Result<Store> open_file(const std::filesystem::path& path);

  // Runs a batch of statements.
  [[nodiscard]] util::Status execute(std::string_view sql);

  // The underlying connection, for the statements of this module.
  SQLite::Database& db() { return *db_; }

 private:
  explicit Store(std::unique_ptr<SQLite::Database> db);
  std::unique_ptr<SQLite::Database> db_;
};

// Resolves the data directory, creates it and opens "tarnwick.db" in it.
[[nodiscard]] util::Result<Store> open_store();

// A deferred transaction that rolls back when dropped without commit().
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  [[nodiscard]] static util::Result<Transaction> begin(Store& store);
  [[nodiscard]] util::Status commit();

 private:
  explicit Transaction(std::unique_ptr<SQLite::Transaction> tx);
  std::unique_ptr<SQLite::Transaction> tx_;
};

}  // namespace tarnwick::store
