/*
 * Reads and writes rows of the tabs table, each through a fresh SQLiteCpp statement run inside
 * sql::guarded, whose value is the Result or Status returned. Deletion is soft: delete_tab stamps
 * deleted_at, and load_tabs skips stamped rows while count_all_tabs still counts them. The setters
 * each change one column of the row with the given id, and an unknown id updates no row without
 * any error from this code.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {
util::Result<std::vector<Tab>> load_tabs(Store& store) {
  return sql::guarded([&] {
    // Only whether a sudo password is stored is read, never the sealed bytes. Tabs with equal
    // ordinals come out in id order.
    SQLite::Statement query(store.db(),
                            "SELECT id, name, ssh_user, sudo, sudo_password IS NOT NULL, self_key "
                            "FROM tabs WHERE deleted_at IS NULL ORDER BY ordinal, id");
    std::vector<Tab> tabs;
    while (query.executeStep()) {
      Tab tab;
      tab.id = sql::integer(query.getColumn(0));
      tab.name = sql::text(query.getColumn(1));
      tab.ssh_user = sql::text(query.getColumn(2));
      tab.sudo = sql::boolean(query.getColumn(3));
      tab.has_sudo_password = sql::boolean(query.getColumn(4));
      tab.self_key = sql::optional_text(query.getColumn(5));
      tabs.push_back(std::move(tab));
    }
    return tabs;
  });
}

util::Result<std::int64_t> create_tab(Store& store, std::string_view name) {
  return sql::guarded([&] {
    // The maximum includes deleted rows, so a new tab always follows every ordinal ever used. For
    // example, ordinals 0, 1 and 4 give 5, and an empty table gives COALESCE(NULL, -1) + 1 = 0.
    SQLite::Statement next(store.db(), "SELECT COALESCE(MAX(ordinal), -1) + 1 FROM tabs");
    next.executeStep();
    const std::int64_t ordinal = sql::integer(next.getColumn(0));
    SQLite::Statement insert(store.db(),
                             "INSERT INTO tabs (ordinal, name, ssh_user, sudo) "
                             "VALUES (?1, ?2, ?3, ?4)");
    sql::bind_int(insert, 1, ordinal);
    sql::bind_text(insert, 2, name);
    // A new tab starts with the SSH user "root" and sudo off, with no sudo password and no self
    // key.
    sql::bind_text(insert, 3, std::string_view("root"));
    sql::bind_bool(insert, 4, false);
    insert.exec();
    // The rowid of the insert just run on this connection is the new tab's id.
    return static_cast<std::int64_t>(store.db().getLastInsertRowid());
  });
}

util::Status rename_tab(Store& store, std::int64_t tab_id, std::string_view name) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE tabs SET name = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, tab_id);
    sql::bind_text(update, 2, name);
    update.exec();
  });
}

util::Status set_tab_user(Store& store, std::int64_t tab_id, std::string_view user) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE tabs SET ssh_user = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, tab_id);
    sql::bind_text(update, 2, user);
    update.exec();
  });
}

util::Status set_tab_sudo(Store& store, std::int64_t tab_id, bool sudo) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE tabs SET sudo = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, tab_id);
    sql::bind_bool(update, 2, sudo);
    update.exec();
  });
}

util::Status set_tab_sudo_password(Store& store, std::int64_t tab_id,
                                   const std::optional<Blob>& cell) {
  return sql::guarded([&] {
    // Whether this column is NULL is what load_tabs reports as has_sudo_password.
    SQLite::Statement update(store.db(), "UPDATE tabs SET sudo_password = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, tab_id);
    sql::bind_optional_blob(update, 2, cell);
    update.exec();
  });
}

util::Status set_tab_self_key(Store& store, std::int64_t tab_id,
                              const std::optional<std::string>& body) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE tabs SET self_key = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, tab_id);
    sql::bind_optional_text(update, 2, body);
    update.exec();
  });
}

util::Status delete_tab(Store& store, std::int64_t tab_id) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(),
                             "UPDATE tabs SET deleted_at = datetime('now') WHERE id = ?1");
    sql::bind_int(update, 1, tab_id);
    update.exec();
  });
}

util::Result<std::int64_t> count_all_tabs(Store& store) {
  return sql::guarded([&] {
    // Unlike load_tabs, this counts deleted tabs too.
    SQLite::Statement query(store.db(), "SELECT COUNT(*) FROM tabs");
    query.executeStep();
    return sql::integer(query.getColumn(0));
  });
}

}  // namespace tarnwick::store
