#pragma once

#include <string>

#include "store/server_columns.hpp"

namespace SQLite {
class Statement;
}  // namespace SQLite

// The server columns in SQL statements, driven by visit_server_columns.
namespace tarnwick::store::sql {

// "ssh_user, os_name, …": the column names in visiting order.
const std::string& server_column_list();

// "?first, ?first+1, …": one numbered parameter per column, in the same order.
std::string server_column_parameters(int first);

// Reads the columns from a result row in which they start at index `first`.
void read_server_columns(const SQLite::Statement& row, int first, ServerColumns& columns);

// Binds the columns to the parameters numbered from `first` on.
void bind_server_columns(SQLite::Statement& stmt, int first, const ServerColumns& columns);

}  // namespace tarnwick::store::sql
