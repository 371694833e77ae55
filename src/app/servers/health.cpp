#include "app/servers/health.hpp"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/confirm_targets.hpp"
#include "app/input/openers.hpp"
#include "app/input/prompt_table.hpp"
#include "app/jobs/ingest.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "executor/scripts.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

constexpr const char* SERVER_INACTIVE = "Server inactive — set its sudo password with p.";
constexpr const char* REBOOT_INACTIVE = "This server is inactive (set a sudo password with p).";

void start_reboot(App& app, const std::vector<const store::Server*>& servers) {
  const std::size_t started =
      start_action_job(app, executor::ActionKind::Reboot, executor::reboot_script(),
                       executor::OK_MARKER, servers, "Rebooting");
  if (started > 0) {
    app.state.status = fmt::format("Rebooting {} server(s)… G pings them back.", started);
  }
}

// The selected server when the vault is open and the server active; otherwise nothing, with the
// reason in the status line.
const store::Server* selected_runnable_server(App& app, const char* inactive_message) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return nullptr;
  }
  const store::Server* server = app.state.selected_server();
  if (server != nullptr && !server->active) {
    app.state.status = inactive_message;
    return nullptr;
  }
  return server;
}

void start_pings(App& app, std::vector<executor::PingJob> jobs, std::string status) {
  if (auto tag = app.jobs.start_pings(std::move(jobs)); !tag) {
    app.state.status = "Failed: " + tag.error().chain();
    return;
  }
  app.state.status = std::move(status);
}

model::ServerInfo info_of(App& app, const store::Server& server) {
  model::ServerInfo info;
  info.server_id = server.id;
  info.ssh_hostname = server.ssh_hostname;
  info.ip = server.ip;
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

// A light scan's status text, which its completion replaces.
void show_scan_status(App& app, std::string status) {
  app.state.status = std::move(status);
  app.scan_status = app.state.status;
}

}  // namespace

void scan_selected(App& app, bool full) {
  const store::Server* server = selected_runnable_server(app, SERVER_INACTIVE);
  if (server == nullptr) return;
  start_server_scan(app, server->id, full);
  if (full) {
    app.state.status = "Checking updates on the selected server (slow)…";
  } else {
    show_scan_status(app, "Scanning selected server…");
  }
}

void scan_tab(App& app, bool full) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  std::vector<executor::ScanJob> jobs;
  for (const store::Server* server : active_matching_servers(app.state)) {
    if (auto job = scan_job_for(app, *server, full)) jobs.push_back(std::move(*job));
  }
  if (jobs.empty()) {
    app.state.status = "No active servers to scan (set passwords with p).";
    return;
  }
  std::vector<std::int64_t> servers;
  for (const executor::ScanJob& job : jobs) servers.push_back(job.endpoint.server_id);
  const std::size_t count = jobs.size();
  auto tag = app.jobs.start_scans(std::move(jobs));
  if (!tag) {
    app.state.status = "Failed: " + tag.error().chain();
    return;
  }
  app.state.busy_servers.insert(servers.begin(), servers.end());
  note_scan_started(app, tag->job, count);
  if (full) {
    app.state.status = fmt::format("Full scan of {} servers (with updates, slow)…", count);
  } else {
    show_scan_status(app, fmt::format("Scanning {} servers…", count));
  }
}

void ping_selected(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  start_pings(app, {executor::PingJob{server->id, server->ip}}, "Pinging selected server…");
}

void ping_tab(App& app) {
  std::vector<executor::PingJob> jobs;
  if (const store::Tab* tab = app.state.tab()) {
    for (const store::Server& server : tab->servers) {
      if (matches_filter(server, app.state.filter)) jobs.push_back({server.id, server.ip});
    }
  }
  if (jobs.empty()) {
    app.state.status = "No servers to ping.";
    return;
  }
  const std::size_t count = jobs.size();
  start_pings(app, std::move(jobs), fmt::format("Pinging {} servers…", count));
}

void ask_reboot_selected(App& app) {
  const store::Server* server = selected_runnable_server(app, REBOOT_INACTIVE);
  if (server == nullptr) return;
  app.state.question = capture_targets(app.state, {server});
  app.state.mode = Mode::RebootOne;
}

void ask_reboot_tab(App& app) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  const std::vector<const store::Server*> servers = active_matching_servers(app.state);
  if (servers.empty()) {
    app.state.status = "No active servers to reboot.";
    return;
  }
  open_text_prompt(app, Mode::RebootAll);
  app.state.question = capture_targets(app.state, servers);
}

void reboot_confirmed(App& app) {
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  if (!target) return;
  start_reboot(app, active_captured_servers(app.state, *target));
}

void submit_reboot_all(App& app) {
  app.state.mode.reset();
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  if (!target || submitted_text(app.state) != target->tab_name) {
    app.state.status = "Name didn't match — nothing rebooted.";
    return;
  }
  start_reboot(app, active_captured_servers(app.state, *target));
}

void open_info_pane(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  app.state.question = info_of(app, *server);
}

void refresh_info_pane(App& app) {
  if (!app.state.info()) return;
  if (const store::Server* server = app.state.tab_server(app.state.info()->server_id)) {
    app.state.question = info_of(app, *server);
  }
}

void update_from_info_pane(App& app) {
  if (!app.state.info()) return;
  const std::int64_t server_id = app.state.info()->server_id;
  app.state.question = std::monostate{};
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return;
  for (std::size_t row = 0; row < app.state.rows.size(); ++row) {
    const Row& r = app.state.rows[row];
    if (r.kind == RowKind::Server && r.server < tab->servers.size() &&
        tab->servers[r.server].id == server_id) {
      app.state.cursor = row;
      scan_selected(app, true);
      return;
    }
  }
}

}  // namespace tarnwick::app
