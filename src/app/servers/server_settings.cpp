#include "app/servers/server_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app/input/prompt_submissions.hpp"
#include "app/input/prompt_table.hpp"
#include "app/input/routing_detail.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "store/queries.hpp"
#include "vault/crypto.hpp"

namespace tarnwick::app {

util::Result<std::optional<store::Blob>> seal_typed_password(const AppState& state) {
  if (!state.master_key) return util::fail("the vault is locked");
  if (state.secret_input.empty()) return std::optional<store::Blob>();
  auto cell = vault::seal_secret(*state.master_key, state.secret_input.text());
  if (!cell) return util::fail(cell.error());
  return std::optional<store::Blob>(std::move(*cell));
}

std::optional<std::int64_t> save_server_sudo_password(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr || !app.state.master_key) return std::nullopt;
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

void submit_server_sudo(App& app) {
  app.state.mode.reset();
  const std::optional<std::int64_t> server_id = save_server_sudo_password(app);
  if (!server_id) return;
  app.state.status = "Server password saved — scanning…";
  start_server_scan(app, *server_id, false);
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

void submit_server_comment(App& app) {
  app.state.mode.reset();
  if (!app.state.info()) return;
  const std::string comment = submitted_text(app.state);
  const bool saved =
      save_and_reload(app,
                      store::set_server_comment(
                          app.store, app.state.info()->server_id,
                          comment.empty() ? std::nullopt : std::optional<std::string>(comment)),
                      "Comment saved.");
  if (saved && app.state.info()) app.state.info()->comment = comment;
}

}  // namespace tarnwick::app
