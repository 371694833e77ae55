/*
 * Handles the selected server's sudo password, its own login user, and its deletion from the
 * matrix. Each setting opens a prompt; its submit function reads the selection again at submit
 * time, writes through the store and reloads through save_and_reload. A saved password then starts
 * a light scan of that server. Deletion first captures the server into state.question; on y, that
 * capture is checked against the current tab before the delete.
 */
#include "app/servers/server_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/confirm_targets.hpp"
#include "app/input/prompts.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "app/master/master_password.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

// Stores the typed password as the sudo password of the selected row's server and reloads.
// That server's id, or nothing when no server is selected, the vault is locked or the sealing
// failed (shown in the status line).
std::optional<std::int64_t> save_server_sudo_password(App& app) {
  const store::Server* server = app.state.selected_server();
  // A locked vault gives nothing here without a status text. open_server_sudo has already reported
  // that case before the prompt opened.
  if (server == nullptr || !app.state.master_key) return std::nullopt;
  // The id is copied because the reload replaces state.tabs, and the server pointer must not be
  // used after it.
  const std::int64_t server_id = server->id;
  auto cell = seal_typed_password(app.state);
  if (!cell) {
    app.state.status = "Failed: " + cell.error().chain();
    return std::nullopt;
  }
  if (!save_and_reload(app, store::set_server_sudo_password(app.store, server_id, *cell))) {
    return std::nullopt;
  }
  return server_id;
}

}  // namespace

void open_server_sudo(App& app) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  if (app.state.selected_server() != nullptr) open_password_prompt(app, Mode::ServerSudo);
}

void submit_server_sudo(App& app) {
  app.state.mode.reset();
  const std::optional<std::int64_t> server_id = save_server_sudo_password(app);
  if (!server_id) return;
  app.state.status = "Server password saved.";
  // The scan is started by id, not by the selection, and it is the light kind.
  if (start_server_scan(app, *server_id, false)) {
    show_scan_status(app, "Server password saved — scanning…");
  }
}

void open_server_user(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  // The prompt is pre-filled only with a user set on the server itself. It is empty when the login
  // user comes from the tab's default.
  const std::string own = server->has_own_user ? server->ssh_user.value_or("") : "";
  open_text_prompt(app, Mode::ServerUser, own);
}

void submit_server_user(App& app) {
  app.state.mode.reset();
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  const std::string user = submitted_text(app.state);
  save_and_reload(
      app,
      store::set_server_user(app.store, server->id,
                             user.empty() ? std::nullopt : std::optional<std::string>(user)),
      "Server login user saved.");
}

void ask_delete_server(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  app.state.question = capture_targets(app.state, {server});
  app.state.mode = Mode::DeleteServer;
}

void delete_confirmed_server(App& app) {
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  const store::Tab* tab = app.state.tab();
  // The delete goes ahead only if the capture holds a server, its tab is still the current one,
  // and that server is still in the tab.
  if (!target || target->servers.empty() || tab == nullptr || tab->id != target->tab_id ||
      app.state.tab_server(target->servers.front().id) == nullptr) {
    return;
  }
  const std::int64_t server_id = target->servers.front().id;
  // A refused delete must not read as done: the reload would show the server still there.
  if (!write_succeeded(app, store::delete_server(app.store, server_id))) return;
  // Key jobs aimed at the deleted server are cancelled, and their count is added to the status
  // text.
  const std::size_t cancelled = app.jobs.cancel_key_jobs(
      [&](const executor::KeyJob& job) { return job.endpoint.server_id == server_id; });
  // The running jobs are forgotten before the reload, so their results are dropped.
  forget_running_jobs(app);
  reload(app);
  app.state.status = with_cancelled_key_changes("Server deleted.", cancelled);
}

}  // namespace tarnwick::app
