#pragma once

#include <cstdint>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite {
class Database;
}  // namespace SQLite

namespace tarnwick::store::sql {

// A read stepped through SQLite's C interface. The bulk loads read hundreds of thousands of
// cells, and each cell read through SQLiteCpp takes and drops a reference count on the
// statement. Errors throw SQLite::Exception, as SQLiteCpp's statements do.
class RawRows {
 public:
  RawRows(SQLite::Database& db, const char* sql);
  RawRows(const RawRows&) = delete;
  RawRows& operator=(const RawRows&) = delete;
  ~RawRows();

  // Steps to the next row: false after the last.
  bool step();
  std::int64_t integer(int column) const;
  // Valid until the next step. Throws std::bad_alloc when SQLite cannot make the text.
  std::string_view text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  bool done_ = false;
};

}  // namespace tarnwick::store::sql
