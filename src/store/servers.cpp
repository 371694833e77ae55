/*
 * Reads server rows and writes single columns of them. select_servers and read_server form a pair:
 * the first five columns are fixed and the shared server columns follow from index 5, so a change
 * to one needs the same change in the other. Readers skip soft-deleted rows by requiring
 * deleted_at IS NULL, and delete_server only sets that column. The setters for facts, updates,
 * collector and scan error use the store's kept statements and write only when a value differs.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <string_view>

#include "store/queries.hpp"
#include "store/server_columns_sql.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

namespace {

// A read of servers with the columns read_server expects, in its order.
std::string select_servers(std::string_view condition) {
  // This reads whether a sudo password is stored, as 0 or 1, rather than the sealed cell itself.
  return "SELECT id, tab_id, ssh_hostname, ip, sudo_password IS NOT NULL, " +
         sql::server_column_list() + " FROM servers " + std::string(condition);
}

Server read_server(const SQLite::Statement& row) {
  Server server;
  server.id = sql::integer(row.getColumn(0));
  server.tab_id = sql::integer(row.getColumn(1));
  server.ssh_hostname = sql::text(row.getColumn(2));
  server.ip = sql::text(row.getColumn(3));
  server.has_sudo_password = sql::boolean(row.getColumn(4));
  // Index 5 follows the five fixed columns that select_servers puts first.
  sql::read_server_columns(row, 5, server);
  return server;
}

std::vector<Server> read_servers(SQLite::Statement& query) {
  std::vector<Server> servers;
  while (query.executeStep()) servers.push_back(read_server(query));
  return servers;
}

}  // namespace

util::Result<std::optional<Server>> load_live_server(Store& store, std::int64_t server_id) {
  return sql::guarded([&]() -> std::optional<Server> {
    // Built once, on the first call. The same text then finds the same kept statement in
    // store.prepared each time.
    static const std::string by_id = select_servers("WHERE id = ?1 AND deleted_at IS NULL");
    auto query = store.prepared(by_id);
    sql::bind_int(*query, 1, server_id);
    // A missing row or a soft-deleted one gives an empty optional rather than an error.
    if (!query->executeStep()) return std::nullopt;
    return read_server(*query);
  });
}

util::Result<std::vector<Server>> load_all_servers(Store& store) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(), select_servers("WHERE deleted_at IS NULL ORDER BY id"));
    return read_servers(query);
  });
}

util::Result<std::int64_t> insert_server(Store& store, std::int64_t tab_id,
                                         std::string_view ssh_hostname, std::string_view ip) {
  return sql::guarded([&] {
    SQLite::Statement insert(store.db(),
                             "INSERT INTO servers (tab_id, ssh_hostname, ip) VALUES (?1, ?2, ?3)");
    sql::bind_int(insert, 1, tab_id);
    sql::bind_text(insert, 2, ssh_hostname);
    sql::bind_text(insert, 3, ip);
    insert.exec();
    return static_cast<std::int64_t>(store.db().getLastInsertRowid());
  });
}

util::Status delete_server(Store& store, std::int64_t server_id) {
  return sql::guarded([&] {
    // Soft delete: the row stays, stamped with SQLite's current UTC time, and load_live_server and
    // load_all_servers then leave it out.
    SQLite::Statement update(store.db(),
                             "UPDATE servers SET deleted_at = datetime('now') WHERE id = ?1");
    sql::bind_int(update, 1, server_id);
    update.exec();
  });
}

util::Status set_server_user(Store& store, std::int64_t server_id,
                             const std::optional<std::string>& user) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE servers SET ssh_user = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, server_id);
    sql::bind_optional_text(update, 2, user);
    update.exec();
  });
}

util::Status set_server_sudo_password(Store& store, std::int64_t server_id,
                                      const std::optional<Blob>& cell) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE servers SET sudo_password = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, server_id);
    sql::bind_optional_blob(update, 2, cell);
    update.exec();
  });
}

util::Status set_server_comment(Store& store, std::int64_t server_id,
                                const std::optional<std::string>& comment) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE servers SET comment = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, server_id);
    sql::bind_optional_text(update, 2, comment);
    update.exec();
  });
}

util::Status set_server_collapsed(Store& store, std::int64_t server_id, bool collapsed) {
  return sql::guarded([&] {
    SQLite::Statement update(store.db(), "UPDATE servers SET collapsed = ?2 WHERE id = ?1");
    sql::bind_int(update, 1, server_id);
    sql::bind_bool(update, 2, collapsed);
    update.exec();
  });
}

util::Status set_tab_collapsed(Store& store, std::int64_t tab_id, bool collapsed) {
  return sql::guarded([&] {
    // Sets the flag on every server of the tab, not on the tab row.
    SQLite::Statement update(store.db(), "UPDATE servers SET collapsed = ?2 WHERE tab_id = ?1");
    sql::bind_int(update, 1, tab_id);
    sql::bind_bool(update, 2, collapsed);
    update.exec();
  });
}

util::Status set_server_facts(Store& store, std::int64_t server_id, const SystemFacts& facts) {
  return sql::guarded([&] {
    // IS NOT compares NULL as a value, so NULL against NULL counts as equal. When every fact
    // matches what is stored, no row is touched. Example: a stored kernel of NULL, a new kernel of
    // NULL and the other facts unchanged update nothing.
    auto update = store.prepared(
        "UPDATE servers SET os_name = ?2, os_version = ?3, kernel = ?4, "
        "arch = ?5, reboot = ?6 WHERE id = ?1 AND (os_name IS NOT ?2 OR "
        "os_version IS NOT ?3 OR kernel IS NOT ?4 OR arch IS NOT ?5 OR reboot IS NOT ?6)");
    sql::bind_int(*update, 1, server_id);
    sql::bind_optional_text(*update, 2, facts.os_name);
    sql::bind_optional_text(*update, 3, facts.os_version);
    sql::bind_optional_text(*update, 4, facts.kernel);
    sql::bind_optional_text(*update, 5, facts.arch);
    sql::bind_optional_bool(*update, 6, facts.reboot);
    update->exec();
  });
}

util::Status set_server_updates(Store& store, std::int64_t server_id, std::int64_t updates,
                                std::int64_t security_updates,
                                const std::optional<std::string>& last_update) {
  return sql::guarded([&] {
    // Same guard as set_server_facts: the row is written only when at least one of the three
    // values changed.
    auto update = store.prepared(
        "UPDATE servers SET updates = ?2, security_updates = ?3, "
        "last_update = ?4 WHERE id = ?1 AND (updates IS NOT ?2 OR "
        "security_updates IS NOT ?3 OR last_update IS NOT ?4)");
    sql::bind_int(*update, 1, server_id);
    sql::bind_int(*update, 2, updates);
    sql::bind_int(*update, 3, security_updates);
    sql::bind_optional_text(*update, 4, last_update);
    update->exec();
  });
}

util::Status set_server_collector(Store& store, std::int64_t server_id, bool collector_ok) {
  return sql::guarded([&] {
    auto update = store.prepared(
        "UPDATE servers SET collector_ok = ?2 WHERE id = ?1 AND collector_ok IS NOT ?2");
    sql::bind_int(*update, 1, server_id);
    sql::bind_bool(*update, 2, collector_ok);
    update->exec();
  });
}

util::Status set_server_scan_error(Store& store, std::int64_t server_id,
                                   const std::optional<std::string>& error) {
  return sql::guarded([&] {
    auto update =
        store.prepared("UPDATE servers SET scan_error = ?2 WHERE id = ?1 AND scan_error IS NOT ?2");
    sql::bind_int(*update, 1, server_id);
    sql::bind_optional_text(*update, 2, error);
    update->exec();
  });
}

util::Result<std::optional<Blob>> effective_sudo_cell(Store& store, std::int64_t server_id) {
  return sql::guarded([&]() -> std::optional<Blob> {
    // The server's own cell wins and its tab's is the fallback. A missing server and a server with
    // no cell on either side both give an empty optional.
    SQLite::Statement query(store.db(),
                            "SELECT COALESCE(s.sudo_password, t.sudo_password) FROM servers s "
                            "JOIN tabs t ON t.id = s.tab_id WHERE s.id = ?1");
    sql::bind_int(query, 1, server_id);
    if (!query.executeStep()) return std::nullopt;
    return sql::optional_blob(query.getColumn(0));
  });
}

}  // namespace tarnwick::store
