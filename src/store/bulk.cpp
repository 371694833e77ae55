#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Result<std::vector<Server>> load_all_servers(Store& store) {
  return sql::guarded([&] {
    SQLite::Statement query(
        store.db(),
        "SELECT id, tab_id, ssh_hostname, ip, sudo_password IS NOT NULL, ssh_user, os_name, "
        "os_version, kernel, arch, reboot, updates, last_update, comment, collapsed, scan_error, "
        "security_updates, collector_ok FROM servers WHERE deleted_at IS NULL ORDER BY id");
    std::vector<Server> servers;
    while (query.executeStep()) {
      Server server;
      server.id = sql::integer(query.getColumn(0));
      server.tab_id = sql::integer(query.getColumn(1));
      server.ssh_hostname = sql::text(query.getColumn(2));
      server.ip = sql::text(query.getColumn(3));
      server.has_sudo_password = sql::boolean(query.getColumn(4));
      server.ssh_user = sql::optional_text(query.getColumn(5));
      server.os_name = sql::optional_text(query.getColumn(6));
      server.os_version = sql::optional_text(query.getColumn(7));
      server.kernel = sql::optional_text(query.getColumn(8));
      server.arch = sql::optional_text(query.getColumn(9));
      server.reboot = sql::optional_boolean(query.getColumn(10));
      server.updates = sql::optional_integer(query.getColumn(11));
      server.last_update = sql::optional_text(query.getColumn(12));
      server.comment = sql::optional_text(query.getColumn(13));
      server.collapsed = sql::boolean(query.getColumn(14));
      server.scan_error = sql::optional_text(query.getColumn(15));
      server.security_updates = sql::optional_integer(query.getColumn(16));
      server.collector_ok = sql::optional_boolean(query.getColumn(17));
      servers.push_back(std::move(server));
    }
    return servers;
  });
}

util::Result<std::vector<UserRow>> load_all_users(Store& store) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(), "SELECT server_id, id, name FROM users ORDER BY id");
    std::vector<UserRow> users;
    while (query.executeStep()) {
      UserRow row;
      row.server_id = sql::integer(query.getColumn(0));
      row.user.id = sql::integer(query.getColumn(1));
      row.user.name = sql::text(query.getColumn(2));
      users.push_back(std::move(row));
    }
    return users;
  });
}

util::Result<std::vector<AuthorizedKeyRow>> load_all_authorized_keys(Store& store) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(),
                            "SELECT user_id, key_body, key_line FROM authorized_keys ORDER BY id");
    std::vector<AuthorizedKeyRow> keys;
    while (query.executeStep()) {
      AuthorizedKeyRow row;
      row.user_id = sql::integer(query.getColumn(0));
      row.key.key_body = sql::text(query.getColumn(1));
      row.key.key_line = sql::text(query.getColumn(2));
      keys.push_back(std::move(row));
    }
    return keys;
  });
}

}  // namespace tarnwick::store
