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

// Enables foreign keys, reads the version, runs the missing steps and writes the current
// version when the file had another one (also a newer one). A file at the current version with
// its indexes is not written to.
[[nodiscard]] util::Status migrate(SQLite::Database& db);

}  // namespace tarnwick::store::migrations
