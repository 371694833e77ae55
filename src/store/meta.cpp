/*
 * Reads and writes the meta table of text keys and BLOB values, and reads the file's data version.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Result<std::optional<Blob>> meta_get(Store& store, std::string_view key) {
  return sql::guarded([&]() -> std::optional<Blob> {
    SQLite::Statement query(store.db(), "SELECT value FROM meta WHERE key = ?1");
    sql::bind_text(query, 1, key);
    // An absent key gives an empty optional rather than a failure.
    if (!query.executeStep()) return std::nullopt;
    return sql::blob(query.getColumn(0));
  });
}

util::Status meta_upsert(Store& store, std::string_view key, const Blob& value) {
  return sql::guarded([&] {
    SQLite::Statement upsert(store.db(),
                             "INSERT INTO meta (key, value) VALUES (?1, ?2) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    sql::bind_text(upsert, 1, key);
    sql::bind_blob(upsert, 2, value);
    upsert.exec();
  });
}

util::Status meta_insert(Store& store, std::string_view key, const Blob& value) {
  return sql::guarded([&] {
    // No conflict clause: a key already present makes exec throw inside the guarded call.
    SQLite::Statement insert(store.db(), "INSERT INTO meta (key, value) VALUES (?1, ?2)");
    sql::bind_text(insert, 1, key);
    sql::bind_blob(insert, 2, value);
    insert.exec();
  });
}

util::Result<std::int64_t> data_version(Store& store) {
  return sql::guarded([&]() -> std::int64_t {
    return store.db().execAndGet("PRAGMA data_version").getInt64();
  });
}

}  // namespace tarnwick::store
