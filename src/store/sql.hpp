#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "store/records.hpp"
#include "util/error.hpp"

namespace SQLite {
class Column;
class Statement;
}  // namespace SQLite

// Binding and reading helpers shared by the statements of this module.
namespace tarnwick::store::sql {

// Runs a statement that returns no rows and resets it for its next use.
void exec_and_reset(SQLite::Statement& stmt);

void bind_text(SQLite::Statement& stmt, int index, std::string_view value);
void bind_optional_text(SQLite::Statement& stmt, int index,
                        const std::optional<std::string>& value);
void bind_int(SQLite::Statement& stmt, int index, std::int64_t value);
void bind_optional_int(SQLite::Statement& stmt, int index,
                       const std::optional<std::int64_t>& value);
void bind_bool(SQLite::Statement& stmt, int index, bool value);
void bind_optional_bool(SQLite::Statement& stmt, int index, const std::optional<bool>& value);
void bind_blob(SQLite::Statement& stmt, int index, const Blob& value);
void bind_optional_blob(SQLite::Statement& stmt, int index, const std::optional<Blob>& value);

std::string text(const SQLite::Column& column);
// The same without a copy: valid until the statement steps on or is reset.
std::string_view text_view(const SQLite::Column& column);
std::optional<std::string> optional_text(const SQLite::Column& column);
std::int64_t integer(const SQLite::Column& column);
std::optional<std::int64_t> optional_integer(const SQLite::Column& column);
bool boolean(const SQLite::Column& column);
std::optional<bool> optional_boolean(const SQLite::Column& column);
Blob blob(const SQLite::Column& column);
std::optional<Blob> optional_blob(const SQLite::Column& column);

// Runs `body`, turning any exception (SQLiteCpp's included) into an Error carrying its text.
template <class F>
auto guarded(F&& body) -> util::Result<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

}  // namespace tarnwick::store::sql
