/*
 * Reads and changes the keyring table, each statement bound by position and run inside
 * sql::guarded. Deleting only stamps deleted_at, and the load skips stamped rows, so a deleted key
 * stays in the file but drops out of every list.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Result<std::vector<KeyringKey>> load_keyring(Store& store) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(),
                            "SELECT id, name, algo, body, comment FROM keyring "
                            "WHERE deleted_at IS NULL ORDER BY name, id");
    std::vector<KeyringKey> keys;
    while (query.executeStep()) {
      KeyringKey key;
      key.id = sql::integer(query.getColumn(0));
      key.name = sql::text(query.getColumn(1));
      key.algo = sql::text(query.getColumn(2));
      key.body = sql::text(query.getColumn(3));
      key.comment = sql::text(query.getColumn(4));
      keys.push_back(std::move(key));
    }
    return keys;
  });
}

util::Result<std::int64_t> insert_key(Store& store, std::string_view name, std::string_view algo,
                                      std::string_view body, std::string_view comment) {
  return sql::guarded([&] {
    SQLite::Statement insert(store.db(),
                             "INSERT INTO keyring (name, algo, body, comment) "
                             "VALUES (?1, ?2, ?3, ?4)");
    sql::bind_text(insert, 1, name);
    sql::bind_text(insert, 2, algo);
    sql::bind_text(insert, 3, body);
    sql::bind_text(insert, 4, comment);
    insert.exec();
    // Read on the same connection right after exec, so it is the id of the row just inserted.
    return static_cast<std::int64_t>(store.db().getLastInsertRowid());
  });
}

util::Status rename_key(Store& store, std::int64_t key_id, std::string_view name) {
  return sql::guarded([&] {
    // The statement does not test deleted_at, so a soft-deleted key can be renamed too; an id
    // matching no row changes nothing.
    SQLite::Statement update(store.db(), "UPDATE keyring SET name = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, key_id);
    sql::bind_text(update, 2, name);
    update.exec();
  });
}

util::Status delete_key(Store& store, std::int64_t key_id) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(),
                             "UPDATE keyring SET deleted_at = datetime('now') WHERE id = ?1");
    sql::bind_int(update, 1, key_id);
    update.exec();
  });
}

}  // namespace tarnwick::store
