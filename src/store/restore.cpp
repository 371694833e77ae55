#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {
namespace {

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
    SQLite::Statement query(
        store.db(),
        "SELECT id, ssh_hostname, ip, sudo_password, ssh_user, os_name, os_version, kernel, "
        "arch, reboot, updates, security_updates, last_update, comment, collapsed, scan_error, "
        "collector_ok FROM servers WHERE tab_id = ?1 AND deleted_at IS NULL ORDER BY id");
    sql::bind_int(query, 1, tab_id);
    std::vector<ServerRow> servers;
    while (query.executeStep()) {
      ServerRow server;
      server.id = sql::integer(query.getColumn(0));
      server.ssh_hostname = sql::text(query.getColumn(1));
      server.ip = sql::text(query.getColumn(2));
      server.sudo_password = sql::optional_blob(query.getColumn(3));
      server.ssh_user = sql::optional_text(query.getColumn(4));
      server.os_name = sql::optional_text(query.getColumn(5));
      server.os_version = sql::optional_text(query.getColumn(6));
      server.kernel = sql::optional_text(query.getColumn(7));
      server.arch = sql::optional_text(query.getColumn(8));
      server.reboot = sql::optional_boolean(query.getColumn(9));
      server.updates = sql::optional_integer(query.getColumn(10));
      server.security_updates = sql::optional_integer(query.getColumn(11));
      server.last_update = sql::optional_text(query.getColumn(12));
      server.comment = sql::optional_text(query.getColumn(13));
      server.collapsed = sql::boolean(query.getColumn(14));
      server.scan_error = sql::optional_text(query.getColumn(15));
      server.collector_ok = sql::optional_boolean(query.getColumn(16));
      servers.push_back(std::move(server));
    }
    return servers;
  });
}

util::Status delete_everything(Store& store) {
  return store.execute(
      "DELETE FROM history; DELETE FROM authorized_keys; DELETE FROM users; "
      "DELETE FROM servers; DELETE FROM tabs; DELETE FROM keyring; DELETE FROM meta;");
}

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
    SQLite::Statement insert(
        store.db(),
        "INSERT INTO servers (tab_id, ssh_hostname, ip, sudo_password, ssh_user, os_name, "
        "os_version, kernel, arch, reboot, updates, security_updates, last_update, comment, "
        "collapsed, scan_error, collector_ok) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    sql::bind_int(insert, 1, tab_id);
    sql::bind_text(insert, 2, server.ssh_hostname);
    sql::bind_text(insert, 3, server.ip);
    sql::bind_optional_blob(insert, 4, server.sudo_password);
    sql::bind_optional_text(insert, 5, server.ssh_user);
    sql::bind_optional_text(insert, 6, server.os_name);
    sql::bind_optional_text(insert, 7, server.os_version);
    sql::bind_optional_text(insert, 8, server.kernel);
    sql::bind_optional_text(insert, 9, server.arch);
    sql::bind_optional_bool(insert, 10, server.reboot);
    sql::bind_optional_int(insert, 11, server.updates);
    sql::bind_optional_int(insert, 12, server.security_updates);
    sql::bind_optional_text(insert, 13, server.last_update);
    sql::bind_optional_text(insert, 14, server.comment);
    sql::bind_bool(insert, 15, server.collapsed);
    sql::bind_optional_text(insert, 16, server.scan_error);
    sql::bind_optional_bool(insert, 17, server.collector_ok);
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
