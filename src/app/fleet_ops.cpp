/*
 * The server matrix's scan, ping, reboot and information-pane operations. Each entry point checks
 * the vault and the server's state, sets state.status and hands jobs to the executor with
 * state.event_sender; the results arrive later. Reboots take two steps: ask_reboot_selected or
 * ask_reboot_tab opens a question, and reboot_selected or submit_reboot_all runs on the answer,
 * taking the targets again under the current filter.
 */
#include "app/fleet_ops.hpp"

#include <fmt/core.h>

#include <utility>
#include <vector>

#include "app/openers.hpp"
#include "app/prompts.hpp"
#include "app/remote_jobs.hpp"
#include "executor/scripts.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

// The two callers of selected_runnable_server give different wording for the same inactive case.
constexpr const char* SERVER_INACTIVE = "Server inactive — set its sudo password with p.";
constexpr const char* REBOOT_INACTIVE = "This server is inactive (set a sudo password with p).";

// Starts one Reboot action job over all targets; the status changes only when at least one
// started, e.g. three started gives "Rebooting 3 server(s)… G pings them back."
void start_reboot(AppState& state, const std::vector<const store::Server*>& servers) {
  std::vector<ActionTarget> targets;
  targets.reserve(servers.size());
  for (const store::Server* server : servers) targets.push_back(action_target_of(*server));
  const std::size_t started =
      start_action_job(state, executor::ActionKind::Reboot, executor::reboot_script(),
                       executor::OK_MARKER, targets, "Rebooting");
  if (started > 0) {
    state.status = fmt::format("Rebooting {} server(s)… G pings them back.", started);
  }
}

// The selected server when the vault is open and the server active; otherwise nothing, with the
// reason in the status line.
const store::Server* selected_runnable_server(AppState& state, const char* inactive_message) {
  // The vault is checked first, so a locked vault reports NEEDS_MASTER even when no server is
  // selected.
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return nullptr;
  }
  // No selected server returns nullptr with the status left as it was.
  const store::Server* server = state.selected_server();
  if (server != nullptr && !server->active) {
    state.status = inactive_message;
    return nullptr;
  }
  return server;
}

ServerInfo info_of(AppState& state, const store::Server& server) {
  ServerInfo info;
  info.server_id = server.id;
  info.host = server.ssh_hostname;
  info.ip = server.ip;
  // An OS name with a non-empty version is shown as "name version", a name alone as is, and no
  // name as "unknown".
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
  if (auto samples = store::load_history(state.store, server.id)) {
    // days counts the stored samples and debt_days those with security updates pending: 30
    // samples, 4 of them with security > 0, give 30 and 4.
    info.days = static_cast<std::int64_t>(samples->size());
    for (const store::HistorySample& sample : *samples) {
      if (sample.security > 0) ++info.debt_days;
    }
  }
  return info;
}

}  // namespace

void scan_selected(AppState& state, bool full) {
  const store::Server* server = selected_runnable_server(state, SERVER_INACTIVE);
  if (server == nullptr) return;
  // The status is set after the scan starts and overwrites any text the start left.
  start_server_scan(state, server->id, full);
  state.status =
      full ? "Checking updates on the selected server (slow)…" : "Scanning selected server…";
}

void scan_tab(AppState& state, bool full) {
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  std::vector<executor::ScanJob> jobs;
  for (const store::Server* server : active_matching_servers(state)) {
    // Servers for which scan_job_for gives no job are left out of the scan and its count.
    if (auto job = scan_job_for(state, *server, full)) jobs.push_back(std::move(*job));
  }
  if (jobs.empty()) {
    state.status = "No active servers to scan (set passwords with p).";
    return;
  }
  // The servers are marked busy and the progress set to 0 of N before the jobs start.
  for (const executor::ScanJob& job : jobs) state.busy_servers.insert(job.server_id);
  state.scan_progress = ScanProgress{0, static_cast<std::int64_t>(jobs.size())};
  state.status = full ? fmt::format("Full scan of {} servers (with updates, slow)…", jobs.size())
                      : fmt::format("Scanning {} servers…", jobs.size());
  executor::start_scans(std::move(jobs), state.event_sender);
}

void ping_selected(AppState& state) {
  const store::Server* server = state.selected_server();
  if (server == nullptr) return;
  state.status = "Pinging selected server…";
  // Pings need only the address, so neither the vault nor the server's active flag is checked.
  executor::start_pings({executor::PingJob{server->id, server->ip}}, state.event_sender);
}

void ping_tab(AppState& state) {
  std::vector<executor::PingJob> jobs;
  if (const store::Tab* tab = state.tab()) {
    for (const store::Server& server : tab->servers) {
      // Inactive servers are pinged too; only the filter decides.
      if (matches_filter(server, state.filter)) jobs.push_back({server.id, server.ip});
    }
  }
  if (jobs.empty()) {
    state.status = "No servers to ping.";
    return;
  }
  state.status = fmt::format("Pinging {} servers…", jobs.size());
  executor::start_pings(std::move(jobs), state.event_sender);
}

void ask_reboot_selected(AppState& state) {
  // RebootOne is the y/n question; the reboot happens only in reboot_selected.
  if (selected_runnable_server(state, REBOOT_INACTIVE) != nullptr) state.mode = Mode::RebootOne;
}

void ask_reboot_tab(AppState& state) {
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  if (active_matching_servers(state).empty()) {
    state.status = "No active servers to reboot.";
    return;
  }
  // A text prompt, answered in submit_reboot_all with the tab's name.
  open_text_prompt(state, Mode::RebootAll);
}

void reboot_selected(AppState& state) {
  const store::Server* server = state.selected_server();
  if (server == nullptr) return;
  std::vector<const store::Server*> targets;
  // The targets are taken now, at the answer: a server hidden by the filter is not rebooted.
  if (server->active && matches_filter(*server, state.filter)) targets.push_back(server);
  start_reboot(state, targets);
}

void submit_reboot_all(AppState& state) {
  // The prompt closes whether or not the name matches.
  state.mode.reset();
  const store::Tab* tab = state.tab();
  // Missing tab counts as a mismatch; the comparison is exact, so case matters.
  if (tab == nullptr || submitted_text(state) != tab->name) {
    state.status = "Name didn't match — nothing rebooted.";
    return;
  }
  start_reboot(state, active_matching_servers(state));
}

void open_info_pane(AppState& state) {
  const store::Server* server = state.selected_server();
  if (server == nullptr) return;
  state.info = info_of(state, *server);
}

void refresh_info_pane(AppState& state) {
  if (!state.info) return;
  // The server is found by id in the current tab.
  if (const store::Server* server = state.tab_server(state.info->server_id)) {
    state.info = info_of(state, *server);
  }
}

void update_from_info_pane(AppState& state) {
  if (!state.info) return;
  const std::int64_t server_id = state.info->server_id;
  // The pane is closed even when no row below shows the server.
  state.info.reset();
  const store::Tab* tab = state.tab();
  if (tab == nullptr) return;
  for (std::size_t row = 0; row < state.rows.size(); ++row) {
    const Row& r = state.rows[row];
    // The bounds check keeps a stale row index from reading past the tab's servers.
    if (r.kind == RowKind::Server && r.server < tab->servers.size() &&
        tab->servers[r.server].id == server_id) {
      // The cursor is moved first because scan_selected acts on the selected server.
      state.cursor = row;
      scan_selected(state, true);
      return;
    }
  }
}

}  // namespace tarnwick::app
