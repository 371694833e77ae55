/*
 * Finds authorized-key rows whose line does not start with a key-type prefix and recomputes each
 * row's body from its line. All candidate rows are read and the differences collected before any
 * update runs, so the select has finished before the writes begin.
 */
#include "store/key_body.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/sql.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace tarnwick::store {

util::Result<std::size_t> refresh_key_bodies(Store& store) {
  return sql::guarded([&]() -> std::size_t {
    // Lines that start with their type keep their second word: only the others are read.
    SQLite::Statement query(store.db(),
                            "SELECT id, key_line, key_body FROM authorized_keys "
                            "WHERE key_line NOT LIKE 'ssh-%' AND key_line NOT LIKE 'ecdsa-%' "
                            "AND key_line NOT LIKE 'sk-%'");
    // The ids and new bodies are copied out because `body` views `line`, which each step replaces.
    std::vector<std::pair<std::int64_t, std::string>> changed;
    while (query.executeStep()) {
      const std::string line = sql::text(query.getColumn(1));
      const std::string_view body = key_body_of(line);
      if (body != sql::text(query.getColumn(2))) {
        changed.emplace_back(sql::integer(query.getColumn(0)), std::string(body));
      }
    }
    // When no row differs, no transaction is opened and the result is zero.
    if (changed.empty()) return 0;
    SQLite::Transaction transaction(store.db());
    SQLite::Statement update(store.db(), "UPDATE authorized_keys SET key_body = ?2 WHERE id = ?1");
    for (const auto& [id, body] : changed) {
      sql::bind_int(update, 1, id);
      sql::bind_text(update, 2, body);
      sql::exec_and_reset(update);
    }
    // SQLiteCpp's Transaction rolls back when it is destroyed uncommitted, so a failed update
    // leaves every row as it was.
    transaction.commit();
    return changed.size();
  });
}

}  // namespace tarnwick::store
