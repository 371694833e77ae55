/*
 * Thin adapters between C++ values and SQLite parameters and columns. An empty optional binds and
 * reads as NULL, booleans travel as the integers 0 and 1, and every helper works on a statement or
 * column that the caller owns.
 */
#include "store/sql.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <new>

namespace tarnwick::store::sql {

void exec_and_reset(SQLite::Statement& stmt) {
  stmt.exec();
  // reset returns the statement to its start so it can run again; SQLite keeps the bindings across
  // a reset.
  stmt.reset();
}

void bind_text(SQLite::Statement& stmt, int index, std::string_view value) {
  stmt.bind(index, std::string(value));
}

void bind_optional_text(SQLite::Statement& stmt, int index,
                        const std::optional<std::string>& value) {
  if (value) {
    stmt.bind(index, *value);
  } else {
    stmt.bind(index);
  }
}

void bind_int(SQLite::Statement& stmt, int index, std::int64_t value) {
  // The cast picks the 64-bit overload of bind.
  stmt.bind(index, static_cast<int64_t>(value));
}

void bind_optional_int(SQLite::Statement& stmt, int index,
                       const std::optional<std::int64_t>& value) {
  if (value) {
    bind_int(stmt, index, *value);
  } else {
    stmt.bind(index);
  }
}

void bind_bool(SQLite::Statement& stmt, int index, bool value) {
  stmt.bind(index, static_cast<int64_t>(value ? 1 : 0));
}

void bind_optional_bool(SQLite::Statement& stmt, int index, const std::optional<bool>& value) {
  if (value) {
    bind_bool(stmt, index, *value);
  } else {
    stmt.bind(index);
  }
}

void bind_blob(SQLite::Statement& stmt, int index, const Blob& value) {
  // SQLite binds a null pointer as NULL, so an empty value needs a non-null one.
  static const unsigned char EMPTY = 0;
  const void* data = value.empty() ? &EMPTY : value.data();
  stmt.bind(index, data, static_cast<int>(value.size()));
}

void bind_optional_blob(SQLite::Statement& stmt, int index, const std::optional<Blob>& value) {
  if (value) {
    bind_blob(stmt, index, *value);
  } else {
    stmt.bind(index);
  }
}

// The text first, then its length, as SQLite asks (Column::getString costs one more call).
std::string text(const SQLite::Column& column) { return std::string(text_view(column)); }

std::string_view text_view(const SQLite::Column& column) {
  const char* data = column.getText(nullptr);
  if (data == nullptr) {
    // A null pointer means either NULL or a failed conversion; only NULL reads as empty text.
    if (column.isNull()) return {};
    throw std::bad_alloc();  // SQLite could not convert the value to text
  }
  // getBytes is asked after getText, so it measures the text form just produced. The view can hold
  // embedded zero bytes.
  return std::string_view(data, static_cast<std::size_t>(column.getBytes()));
}

std::optional<std::string> optional_text(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return text(column);
}

std::int64_t integer(const SQLite::Column& column) { return column.getInt64(); }

std::optional<std::int64_t> optional_integer(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getInt64();
}

// Any nonzero value is true, so a stored 2 reads as true. NULL reads as 0 and therefore false.
bool boolean(const SQLite::Column& column) { return column.getInt64() != 0; }

std::optional<bool> optional_boolean(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getInt64() != 0;
}

Blob blob(const SQLite::Column& column) {
  const auto* data = static_cast<const unsigned char*>(column.getBlob());
  const int size = column.getBytes();
  // NULL and a zero-length blob both come back empty; optional_blob tells them apart by checking
  // isNull first.
  if (data == nullptr || size <= 0) return {};
  return Blob(data, data + size);
}

std::optional<Blob> optional_blob(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return blob(column);
}

}  // namespace tarnwick::store::sql
