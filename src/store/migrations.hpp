#pragma once

#include "util/error.hpp"

namespace SQLite {
class Database;
}  // namespace SQLite

// The numbered schema steps; step N leaves a file at user_version N.
namespace tarnwick::store::migrations {

inline constexpr int STEP_COUNT = 8;

[[nodiscard]] util::Result<int> read_version(SQLite::Database& db);
[[nodiscard]] util::Status write_version(SQLite::Database& db, int version);

// Runs, each as one batch and without a transaction, every step numbered above
// `from_version` up to and including `up_to_step`. Stops at the first failing step, whose
// earlier statements stay applied.
[[nodiscard]] util::Status run_steps(SQLite::Database& db, int from_version, int up_to_step);

// Fails naming the first table or column of the current schema the file lacks. Throws as
// SQLiteCpp does when the file cannot be read.
[[nodiscard]] util::Status check_schema(SQLite::Database& db, int version);

// Enables foreign keys, reads the version, runs the missing steps, checks that the file has
// every table and column of the current schema, then writes the lookup indexes and the current
// version (also over a newer one) in one transaction. A file that fails the check is not
// written to, nor is one at the current version with its indexes.
[[nodiscard]] util::Status migrate(SQLite::Database& db);

}  // namespace tarnwick::store::migrations
