/*
 * Loads every user row and every authorized-key row in id order, each inside sql::guarded, which
 * hands any database failure back as the Result's error. Both loaders reserve the caller's
 * expected count before reading. The key loader passes each body and line through one KeyTexts for
 * the whole load.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/key_texts.hpp"
#include "store/queries.hpp"
#include "store/raw_rows.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Result<std::vector<UserRow>> load_all_users(Store& store, std::size_t expected) {
  return sql::guarded([&] {
    sql::RawRows query(store.db(), "SELECT server_id, id, name FROM users ORDER BY id");
    std::vector<UserRow> users;
    // This is only a capacity hint: a wrong expected count costs reallocations or spare room,
    // never rows.
    users.reserve(expected);
    while (query.step()) {
      // emplace_back grows the vector first, and the row is then filled in place through the
      // returned reference.
      UserRow& row = users.emplace_back();
      row.server_id = query.integer(0);
      row.user.id = query.integer(1);
      row.user.name = query.text(2);
    }
    return users;
  });
}

util::Result<std::vector<AuthorizedKeyRow>> load_all_authorized_keys(Store& store,
                                                                     std::size_t expected) {
  return sql::guarded([&] {
    sql::RawRows query(store.db(),
                       "SELECT user_id, key_body, key_line FROM authorized_keys ORDER BY id");
    std::vector<AuthorizedKeyRow> keys;
    keys.reserve(expected);
    KeyTexts texts;
    while (query.step()) {
      // The same reference-then-fill pattern is used here, so no AuthorizedKeyRow is built and
      // then moved.
      AuthorizedKeyRow& row = keys.emplace_back();
      row.user_id = query.integer(0);
      // Read in place: a line already seen costs no copy at all.
      row.key = AuthorizedKey(texts.text(query.text(1), query.text(2)));
    }
    return keys;
  });
}

}  // namespace tarnwick::store
