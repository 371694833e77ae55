#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnwick::store {

// The columns of a server that its stored record, its export row and its entry in the export
// file all carry alike (host name, address and sudo password differ per record and stay there).
// A new column is a member here, its line in visit_server_columns and a schema migration.
struct ServerColumns {
  std::optional<std::string> ssh_user;
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::string> kernel;
  std::optional<std::string> arch;
  std::optional<bool> reboot;
  std::optional<std::int64_t> updates;
  std::optional<std::int64_t> security_updates;
  std::optional<std::string> last_update;
  std::optional<std::string> comment;
  bool collapsed = false;
  std::optional<std::string> scan_error;
  std::optional<bool> collector_ok;

  friend bool operator==(const ServerColumns&, const ServerColumns&) = default;
};

// Calls visit(name, member) for every column in the order of the export file. The name is both
// the SQL column and the file's field; the member is const when `columns` is.
template <class Columns, class Visit>
requires std::derived_from<std::remove_const_t<Columns>, ServerColumns>
void visit_server_columns(Columns& columns, Visit&& visit) {
  using namespace std::string_view_literals;
  visit("ssh_user"sv, columns.ssh_user);
  visit("os_name"sv, columns.os_name);
  visit("os_version"sv, columns.os_version);
  visit("kernel"sv, columns.kernel);
  visit("arch"sv, columns.arch);
  visit("reboot"sv, columns.reboot);
  visit("updates"sv, columns.updates);
  visit("security_updates"sv, columns.security_updates);
  visit("last_update"sv, columns.last_update);
  visit("comment"sv, columns.comment);
  visit("collapsed"sv, columns.collapsed);
  visit("scan_error"sv, columns.scan_error);
  visit("collector_ok"sv, columns.collector_ok);
}

}  // namespace tarnwick::store
