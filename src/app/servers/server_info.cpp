/*
 * Builds the info pane's data from a loaded server and its stored history, and keeps it in
 * state.question, where info() reads it; setting the question back to monostate closes the pane.
 * Opening and refreshing both rebuild the ServerInfo. The comment prompt writes through the store
 * and then updates the pane's own copy. The update action closes the pane and starts a full scan
 * on the server's row.
 */
#include "app/servers/server_info.hpp"

#include <optional>
#include <string>

#include "app/input/prompts.hpp"
#include "app/servers/health.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

ServerInfo info_of(App& app, const store::Server& server) {
  ServerInfo info;
  info.server_id = server.id;
  info.ssh_hostname = server.ssh_hostname;
  info.ip = server.ip;
  // Missing name gives "unknown", even when a version exists. A name "Debian" with version "12"
  // gives "Debian 12". An empty version gives the name alone.
  if (!server.os_name) {
    info.os = "unknown";
  } else if (server.os_version && !server.os_version->empty()) {
    info.os = *server.os_name + " " + *server.os_version;
  } else {
    info.os = *server.os_name;
  }
  info.kernel = server.kernel.value_or("?");
  info.arch = server.arch.value_or("?");
  info.comment = server.comment.value_or("");
  info.updates = server.updates;
  info.security_updates = server.security_updates;
  info.updated = server.last_update;
  info.scan_error = server.scan_error;
  // A missing reboot flag shows as false.
  info.reboot = server.reboot.value_or(false);
  info.collector = server.collector_ok;
  // Without readable history the pane shows no samples rather than failing.
  if (auto samples = store::load_history(app.store, server.id)) {
    info.days = static_cast<std::int64_t>(samples->size());
    for (const store::HistorySample& sample : *samples) {
      if (sample.security > 0) ++info.debt_days;
    }
  }
  return info;
}

}  // namespace

void open_info_pane(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  app.state.question = info_of(app, *server);
}

void refresh_info_pane(App& app) {
  if (!app.state.info()) return;
  // The server is looked up by id in the current tab, so the pane does not depend on row
  // positions. When the server is not found, the pane keeps its old data.
  if (const store::Server* server = app.state.tab_server(app.state.info()->server_id)) {
    app.state.question = info_of(app, *server);
  }
}

void open_server_comment(App& app) {
  if (app.state.info()) open_text_prompt(app, Mode::ServerComment, app.state.info()->comment);
}

void submit_server_comment(App& app) {
  app.state.mode.reset();
  if (!app.state.info()) return;
  // An empty answer is stored as null, which clears the comment.
  const std::string comment = submitted_text(app.state);
  const bool saved =
      save_and_reload(app,
                      store::set_server_comment(
                          app.store, app.state.info()->server_id,
                          comment.empty() ? std::nullopt : std::optional<std::string>(comment)),
                      "Comment saved.");
  // The pane's copy is updated only when the save succeeded and a pane is still open after it.
  if (saved && app.state.info()) app.state.info()->comment = comment;
}

void update_from_info_pane(App& app) {
  if (!app.state.info()) return;
  const std::int64_t server_id = app.state.info()->server_id;
  // The pane is closed before the row search. If the server has no visible row, for example
  // because the filter hides it, the pane stays closed and nothing is scanned.
  app.state.question = std::monostate{};
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return;
  for (std::size_t row = 0; row < app.state.rows.size(); ++row) {
    const Row& r = app.state.rows[row];
    // The bounds check keeps a stale row from indexing past the tab's servers.
    if (r.kind == RowKind::Server && r.server < tab->servers.size() &&
        tab->servers[r.server].id == server_id) {
      app.state.cursor = row;
      scan_selected(app, true);
      return;
    }
  }
}

void close_info_pane(App& app) { app.state.question = std::monostate{}; }

}  // namespace tarnwick::app
