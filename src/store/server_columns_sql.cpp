/*
 * Turns the shared server columns into SQL: the comma list of names, the numbered parameters, and
 * the reading and binding of values. Each of the four walks visit_server_columns, so names,
 * placeholders, reads and binds follow one order, and a new column reaches all of them at once.
 * The read_value and bind_value overloads are picked by each member's type.
 */
#include "store/server_columns_sql.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <string_view>

#include "store/sql.hpp"

namespace tarnwick::store::sql {
namespace {

// One overload per column type; a column of a new type fails to build until it has its own.
void read_value(const SQLite::Column& column, std::optional<std::string>& value) {
  value = optional_text(column);
}
void read_value(const SQLite::Column& column, std::optional<std::int64_t>& value) {
  value = optional_integer(column);
}
void read_value(const SQLite::Column& column, std::optional<bool>& value) {
  value = optional_boolean(column);
}
void read_value(const SQLite::Column& column, bool& value) { value = boolean(column); }

void bind_value(SQLite::Statement& stmt, int index, const std::optional<std::string>& value) {
  bind_optional_text(stmt, index, value);
}
void bind_value(SQLite::Statement& stmt, int index, const std::optional<std::int64_t>& value) {
  bind_optional_int(stmt, index, value);
}
void bind_value(SQLite::Statement& stmt, int index, const std::optional<bool>& value) {
  bind_optional_bool(stmt, index, value);
}
void bind_value(SQLite::Statement& stmt, int index, bool value) { bind_bool(stmt, index, value); }

// Calls name_of(name) for every column in visiting order.
template <class F>
void each_column_name(F name_of) {
  // A default value only gives visit_server_columns something to walk; the member values are
  // ignored.
  const ServerColumns none;
  visit_server_columns(none, [&](std::string_view name, const auto&) { name_of(name); });
}

std::string column_list() {
  std::string list;
  each_column_name([&](std::string_view name) {
    if (!list.empty()) list += ", ";
    list += name;
  });
  return list;
}

}  // namespace

const std::string& server_column_list() {
  // Built on the first call and kept from then on, since the names never change at run time.
  static const std::string list = column_list();
  return list;
}

std::string server_column_parameters(int first) {
  std::string parameters;
  int index = first;
  each_column_name([&](std::string_view) {
    // With first = 5 and 13 columns this yields "?5, ?6, …, ?17". The comma goes before every
    // parameter except the first.
    if (index != first) parameters += ", ";
    parameters += '?';
    parameters += std::to_string(index++);
  });
  return parameters;
}

void read_server_columns(const SQLite::Statement& row, int first, ServerColumns& columns) {
  int index = first;
  // index starts at first and moves on once per member, so the caller's fixed leading columns must
  // number exactly first.
  visit_server_columns(
      columns, [&](std::string_view, auto& value) { read_value(row.getColumn(index++), value); });
}

void bind_server_columns(SQLite::Statement& stmt, int first, const ServerColumns& columns) {
  int index = first;
  visit_server_columns(
      columns, [&](std::string_view, const auto& value) { bind_value(stmt, index++, value); });
}

}  // namespace tarnwick::store::sql
