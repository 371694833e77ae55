/*
 * Stores the user accounts recorded per server and the authorized keys recorded per user. The two
 * loaders build a fresh statement on each call. Lookups, inserts and deletes instead reuse
 * statements kept by Store::prepared, since they run for every server in a batch. A key is
 * identified by its key_body within a user, and key_line is only stored beside it and returned.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Result<std::vector<User>> load_users(Store& store, std::int64_t server_id) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(),
                            "SELECT id, name FROM users WHERE server_id = ?1 ORDER BY name");
    sql::bind_int(query, 1, server_id);
    std::vector<User> users;
    while (query.executeStep()) {
      User user;
      user.id = sql::integer(query.getColumn(0));
      user.name = sql::text(query.getColumn(1));
      users.push_back(std::move(user));
    }
    return users;
  });
}

util::Result<std::vector<AuthorizedKey>> load_authorized_keys(Store& store, std::int64_t user_id) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(),
                            "SELECT key_body, key_line FROM authorized_keys WHERE user_id = ?1");
    sql::bind_int(query, 1, user_id);
    std::vector<AuthorizedKey> keys;
    while (query.executeStep()) {
      keys.emplace_back(sql::text_view(query.getColumn(0)), sql::text_view(query.getColumn(1)));
    }
    return keys;
  });
}

util::Result<std::optional<std::int64_t>> find_user(Store& store, std::int64_t server_id,
                                                    std::string_view name) {
  // The explicit return type lets one lambda return both nullopt and an id.
  return sql::guarded([&]() -> std::optional<std::int64_t> {
    auto query = store.prepared("SELECT id FROM users WHERE server_id = ?1 AND name = ?2");
    sql::bind_int(*query, 1, server_id);
    sql::bind_text(*query, 2, name);
    // No matching row means the user is unknown on that server, which is reported as an empty
    // optional rather than as a failure.
    if (!query->executeStep()) return std::nullopt;
    return sql::integer(query->getColumn(0));
  });
}

util::Result<std::int64_t> insert_user(Store& store, std::int64_t server_id,
                                       std::string_view name) {
  return sql::guarded([&] {
    auto insert = store.prepared("INSERT INTO users (server_id, name) VALUES (?1, ?2)");
    sql::bind_int(*insert, 1, server_id);
    sql::bind_text(*insert, 2, name);
    insert->exec();
    return static_cast<std::int64_t>(store.db().getLastInsertRowid());
  });
}

util::Result<bool> has_authorized_key(Store& store, std::int64_t user_id,
                                      std::string_view key_body) {
  return sql::guarded([&] {
    auto query =
        store.prepared("SELECT 1 FROM authorized_keys WHERE user_id = ?1 AND key_body = ?2");
    sql::bind_int(*query, 1, user_id);
    sql::bind_text(*query, 2, key_body);
    // True exactly when a first row exists; no further rows are read.
    return query->executeStep();
  });
}

util::Status insert_authorized_key(Store& store, std::int64_t user_id, std::string_view key_body,
                                   std::string_view key_line) {
  return sql::guarded([&] {
    auto insert = store.prepared(
        "INSERT INTO authorized_keys (user_id, key_body, key_line) "
        "VALUES (?1, ?2, ?3)");
    sql::bind_int(*insert, 1, user_id);
    sql::bind_text(*insert, 2, key_body);
    sql::bind_text(*insert, 3, key_line);
    insert->exec();
  });
}

util::Status delete_authorized_key(Store& store, std::int64_t user_id, std::string_view key_body) {
  return sql::guarded([&] {
    auto remove =
        store.prepared("DELETE FROM authorized_keys WHERE user_id = ?1 AND key_body = ?2");
    sql::bind_int(*remove, 1, user_id);
    sql::bind_text(*remove, 2, key_body);
    remove->exec();
  });
}

}  // namespace tarnwick::store
