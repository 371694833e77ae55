#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Result<std::vector<UserRow>> load_all_users(Store& store, std::size_t expected) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(), "SELECT server_id, id, name FROM users ORDER BY id");
    std::vector<UserRow> users;
    users.reserve(expected);
    while (query.executeStep()) {
      UserRow& row = users.emplace_back();
      row.server_id = sql::integer(query.getColumn(0));
      row.user.id = sql::integer(query.getColumn(1));
      row.user.name = sql::text(query.getColumn(2));
    }
    return users;
  });
}

util::Result<std::vector<AuthorizedKeyRow>> load_all_authorized_keys(Store& store,
                                                                     std::size_t expected) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(),
                            "SELECT user_id, key_body, key_line FROM authorized_keys ORDER BY id");
    std::vector<AuthorizedKeyRow> keys;
    keys.reserve(expected);
    KeyTexts texts;
    while (query.executeStep()) {
      AuthorizedKeyRow& row = keys.emplace_back();
      row.user_id = sql::integer(query.getColumn(0));
      // Read in place: a line already seen costs no copy at all.
      row.key = texts.key(sql::text_view(query.getColumn(1)), sql::text_view(query.getColumn(2)));
    }
    return keys;
  });
}

}  // namespace tarnwick::store
