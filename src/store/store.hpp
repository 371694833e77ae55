#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "store/prepared.hpp"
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

  // Opens (creating if missing, readable by its owner only) the file with the connection
  // settings, then migrates it. A file already at the current schema version is only read:
  // a store in a read-only folder can still be exported. Every failure names the file.
  [[nodiscard]] static util::Result<Store> open_file(const std::filesystem::path& path);

  // Opens an existing file for reading only: nothing is created, migrated or locked, so it
  // works beside a running interface. A file older than the current schema is refused with
  // what to do about it.
  [[nodiscard]] static util::Result<Store> open_read_only(const std::filesystem::path& path);

  // The file the connection was opened on.
  const std::filesystem::path& path() const { return path_; }

  // Fails with "The store file {path} was removed or replaced under this program; quit and
  // restart it" when the path no longer names the file the connection was opened on: SQLite
  // then refuses every write and reads only what the old file held.
  [[nodiscard]] util::Status check_file() const;

  // Runs a batch of statements.
  [[nodiscard]] util::Status execute(std::string_view sql);

  // The underlying connection, for the statements of this module.
  SQLite::Database& db() { return *db_; }

  // The statement for `sql`, prepared on its first use and kept for the next: a batch runs the
  // same few statements for every server it holds, and preparing one costs more than running
  // it. Throws as SQLiteCpp does when the text does not prepare.
  [[nodiscard]] Prepared prepared(std::string_view sql);

 private:
  struct KeptStatements;
  Store(std::unique_ptr<SQLite::Database> db, std::filesystem::path path);
  std::unique_ptr<SQLite::Database> db_;
  // Finalized before the connection closes: SQLite refuses to close one with live statements.
  std::unique_ptr<KeptStatements> kept_;
  std::filesystem::path path_;
  // Device and inode of the file at open; none for an in-memory or URI database.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_;
};

// Maps the database file while a read of most of it lasts: its pages are then read in place
// instead of being copied through SQLite's small page cache. The map of a file larger than
// KEPT_MAPPED ends with the read, so that its pages do not stay in the program's resident
// memory. Best effort: without the map SQLite reads as usual.
class MappedReads {
 public:
  static constexpr std::uintmax_t KEPT_MAPPED = std::uintmax_t{64} << 20;

  explicit MappedReads(Store& store);
  MappedReads(const MappedReads&) = delete;
  MappedReads& operator=(const MappedReads&) = delete;
  ~MappedReads();

 private:
  Store& store_;
  bool unmap_after_ = true;
};

// Resolves the data directory, creates it (missing parents as usual, the directory itself
// 0700) and opens "tarnwick.db" in it. A folder owned by another user, or that group or
// others may write, is refused with what to do about it.
[[nodiscard]] util::Result<Store> open_store();

// The store in the data directory, opened with Store::open_read_only after the same folder
// checks as open_store; a missing folder or file is an error, not created.
[[nodiscard]] util::Result<Store> open_store_read_only();

// The permission bits the data directory and the database file had before make_private took
// the other users' bits away; empty for what was private already.
struct Tightened {
  std::optional<unsigned> directory_was;
  std::optional<unsigned> database_was;
  bool any() const { return directory_was || database_was; }
};

// The fleet's inventory and the sealed passwords are the owner's alone: takes every
// permission of group and others from the data directory and from "tarnwick.db" in it (a
// missing file is left alone).
[[nodiscard]] util::Result<Tightened> make_private(const std::filesystem::path& dir);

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
