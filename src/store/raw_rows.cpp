/*
 * Wraps one raw statement handle, stepping rows and reading columns straight from SQLite's C
 * calls.
 */
#include "store/raw_rows.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <new>

namespace tarnwick::store::sql {

RawRows::RawRows(SQLite::Database& db, const char* sql) : db_(db.getHandle()) {
  // Length -1 reads the SQL up to its zero terminator; a throwing constructor runs no destructor,
  // so the statement is finalized here first.
  if (const int rc = sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr); rc != SQLITE_OK) {
    sqlite3_finalize(statement_);
    throw SQLite::Exception(db_, rc);
  }
}

RawRows::~RawRows() { sqlite3_finalize(statement_); }

bool RawRows::step() {
  // Stepping past the end would start the read again.
  if (done_) return false;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  // Any result but a row ends the read, so a statement that failed is not stepped again.
  done_ = true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(db_, rc);
}

std::int64_t RawRows::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string_view RawRows::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (data == nullptr) {
    // A NULL cell reads as an empty view; a null pointer for any other type means the conversion
    // failed.
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return {};
    throw std::bad_alloc();  // SQLite could not convert the value to text
  }
  // The length comes from sqlite3_column_bytes after the text call, so zero bytes inside the text
  // are kept.
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

}  // namespace tarnwick::store::sql
