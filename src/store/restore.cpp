/*
 * Reads the rows an export needs and writes them back on restore. The export side returns live
 * tabs in display order, the live servers of one tab, and the sealed sudo password cells of both
 * tables. The restore side empties every table with delete_everything, then inserts tabs, servers
 * and history samples one row at a time. An insert never carries the exported id: each returns the
 * rowid SQLite assigns, and that new id is what the next level needs, a tab's for restore_server
 * and a server's for HistorySample::server_id.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/server_columns_sql.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {
namespace {

// Shared by both sealed_*_cells readers: the statement must select the row id as column 0 and the
// sealed blob as column 1. The statement is compiled afresh on every call rather than kept in the
// store.
util::Result<std::vector<SealedCell>> sealed_cells(Store& store, const char* statement) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(), statement);
    std::vector<SealedCell> cells;
    while (query.executeStep()) {
      cells.push_back(SealedCell{.id = sql::integer(query.getColumn(0)),
                                 .cell = sql::blob(query.getColumn(1))});
    }
    return cells;
  });
}

}  // namespace

util::Result<std::vector<SealedCell>> sealed_tab_cells(Store& store) {
  return sealed_cells(store, "SELECT id, sudo_password FROM tabs WHERE sudo_password IS NOT NULL");
}

util::Result<std::vector<SealedCell>> sealed_server_cells(Store& store) {
  return sealed_cells(store,
                      "SELECT id, sudo_password FROM servers WHERE sudo_password IS NOT NULL");
}

util::Result<std::vector<TabRow>> export_tabs(Store& store) {
  return sql::guarded([&] {
    // Soft-deleted tabs are left out. Ordinal alone can tie, so id breaks ties and keeps the order
    // the same from one export to the next.
    SQLite::Statement query(store.db(),
                            "SELECT id, name, ssh_user, sudo, sudo_password, self_key FROM tabs "
                            "WHERE deleted_at IS NULL ORDER BY ordinal, id");
    std::vector<TabRow> tabs;
    while (query.executeStep()) {
      TabRow tab;
      tab.id = sql::integer(query.getColumn(0));
      tab.name = sql::text(query.getColumn(1));
      tab.ssh_user = sql::text(query.getColumn(2));
      tab.sudo = sql::boolean(query.getColumn(3));
      tab.sudo_password = sql::optional_blob(query.getColumn(4));
      tab.self_key = sql::optional_text(query.getColumn(5));
      tabs.push_back(std::move(tab));
    }
    return tabs;
  });
}

util::Result<std::vector<ServerRow>> export_servers(Store& store, std::int64_t tab_id) {
  return sql::guarded([&] {
    // The four fixed columns come first, so the shared server columns start at index 4, the index
    // read_server_columns is given below. Only live servers of this tab are exported, lowest id
    // first.
    const std::string select = "SELECT id, ssh_hostname, ip, sudo_password, " +
                               sql::server_column_list() +
                               " FROM servers WHERE tab_id = ?1 AND deleted_at IS NULL ORDER BY id";
    SQLite::Statement query(store.db(), select);
    sql::bind_int(query, 1, tab_id);
    std::vector<ServerRow> servers;
    while (query.executeStep()) {
      ServerRow server;
      server.id = sql::integer(query.getColumn(0));
      server.ssh_hostname = sql::text(query.getColumn(1));
      server.ip = sql::text(query.getColumn(2));
      server.sudo_password = sql::optional_blob(query.getColumn(3));
      sql::read_server_columns(query, 4, server);
      servers.push_back(std::move(server));
    }
    return servers;
  });
}

// One exec call runs seven statements. SQLite runs them in turn and stops at the first that fails,
// so a failure can leave the earlier tables already emptied unless a surrounding transaction
// undoes them.
util::Status delete_everything(Store& store) {
  return store.execute(
      "DELETE FROM history; DELETE FROM authorized_keys; DELETE FROM users; "
      "DELETE FROM servers; DELETE FROM tabs; DELETE FROM keyring; DELETE FROM meta;");
}

// The ordinal comes from the caller, not from the row. tab.id is not inserted, so the returned id
// need not equal the exported one.
util::Result<std::int64_t> restore_tab(Store& store, std::int64_t ordinal, const TabRow& tab) {
  return sql::guarded([&] {
    SQLite::Statement insert(store.db(),
                             "INSERT INTO tabs (ordinal, name, ssh_user, sudo, sudo_password, "
                             "self_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    sql::bind_int(insert, 1, ordinal);
    sql::bind_text(insert, 2, tab.name);
    sql::bind_text(insert, 3, tab.ssh_user);
    sql::bind_bool(insert, 4, tab.sudo);
    sql::bind_optional_blob(insert, 5, tab.sudo_password);
    sql::bind_optional_text(insert, 6, tab.self_key);
    insert.exec();
    return static_cast<std::int64_t>(store.db().getLastInsertRowid());
  });
}

util::Result<std::int64_t> restore_server(Store& store, std::int64_t tab_id,
                                          const ServerRow& server) {
  return sql::guarded([&] {
    // With the 13 shared columns, server_column_parameters(5) yields ?5 through ?17, in the list's
    // order after the four fixed parameters.
    const std::string insert_row =
        "INSERT INTO servers (tab_id, ssh_hostname, ip, sudo_password, " +
        sql::server_column_list() + ") VALUES (?1, ?2, ?3, ?4, " +
        sql::server_column_parameters(5) + ")";
    SQLite::Statement insert(store.db(), insert_row);
    sql::bind_int(insert, 1, tab_id);
    sql::bind_text(insert, 2, server.ssh_hostname);
    sql::bind_text(insert, 3, server.ip);
    sql::bind_optional_blob(insert, 4, server.sudo_password);
    sql::bind_server_columns(insert, 5, server);
    insert.exec();
    return static_cast<std::int64_t>(store.db().getLastInsertRowid());
  });
}

util::Status restore_history(Store& store, const HistorySample& sample) {
  return sql::guarded([&] {
    SQLite::Statement insert(store.db(),
                             "INSERT INTO history (server_id, date, security, updates, reboot) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)");
    sql::bind_int(insert, 1, sample.server_id);
    sql::bind_text(insert, 2, sample.date);
    sql::bind_int(insert, 3, sample.security);
    sql::bind_int(insert, 4, sample.updates);
    sql::bind_bool(insert, 5, sample.reboot);
    insert.exec();
  });
}

}  // namespace tarnwick::store
