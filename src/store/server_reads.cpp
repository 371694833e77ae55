/*
 * Loads one server's accounts and their authorized keys with two kept statements. The first reads
 * the users in id order; the second reads every key of those users in key id order, and each key
 * row carries its user's id so the caller can match keys to users.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/key_texts.hpp"
#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Result<ServerAccountRows> load_server_accounts(Store& store, std::int64_t server_id) {
  return sql::guarded([&] {
    ServerAccountRows rows;
    auto users =
        store.prepared("SELECT server_id, id, name FROM users WHERE server_id = ?1 ORDER BY id");
    sql::bind_int(*users, 1, server_id);
    while (users->executeStep()) {
      UserRow& row = rows.users.emplace_back();
      row.server_id = sql::integer(users->getColumn(0));
      row.user.id = sql::integer(users->getColumn(1));
      row.user.name = sql::text(users->getColumn(2));
    }
    // users_by_server, then authorized_keys_by_user for each account.
    auto keys = store.prepared(
        "SELECT k.user_id, k.key_body, k.key_line FROM users u "
        "JOIN authorized_keys k ON k.user_id = u.id "
        "WHERE u.server_id = ?1 ORDER BY k.id");
    sql::bind_int(*keys, 1, server_id);
    KeyTexts texts;
    while (keys->executeStep()) {
      AuthorizedKeyRow& row = rows.keys.emplace_back();
      row.user_id = sql::integer(keys->getColumn(0));
      // Both views stay valid only until the next executeStep, so they are handed to KeyTexts
      // within this iteration.
      row.key = AuthorizedKey(
          texts.text(sql::text_view(keys->getColumn(1)), sql::text_view(keys->getColumn(2))));
    }
    return rows;
  });
}

}  // namespace tarnwick::store
