/*
 * Starts the matrix's scans, pings and reboots, and sets one status text for each. Each operation
 * checks its preconditions (open vault, active server, a non-empty target list), passes its jobs
 * to app.jobs, and records what the results will need: the busy server ids and a scan count for
 * scans, and a PingTally for each ping job. Reboots take two steps. An ask_ function captures the
 * target servers into state.question and sets a mode; the confirm or submit function later takes
 * that capture back and reboots the captured servers that are still active.
 */
#include "app/servers/health.hpp"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/confirm_targets.hpp"
#include "app/input/prompts.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "executor/scripts.hpp"

namespace tarnwick::app {
namespace {

constexpr const char* SERVER_INACTIVE = "Server inactive — set its sudo password with p.";
constexpr const char* REBOOT_INACTIVE = "This server is inactive (set a sudo password with p).";

void start_reboot(App& app, const std::vector<const store::Server*>& servers) {
  // The number of jobs actually started. When it is zero, the status line stays as
  // start_action_job left it.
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
  // The vault is checked before the selection, so a locked vault reports NEEDS_MASTER even when no
  // server is selected.
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return nullptr;
  }
  const store::Server* server = app.state.selected_server();
  // With no selection the result is null with no status text, and callers return silently.
  if (server != nullptr && !server->active) {
    app.state.status = inactive_message;
    return nullptr;
  }
  return server;
}

void start_pings(App& app, std::vector<executor::PingJob> jobs, std::string status) {
  // The size is read before jobs is moved into start_pings.
  const std::size_t count = jobs.size();
  auto tag = app.jobs.start_pings(std::move(jobs));
  if (!tag) {
    app.state.status = "Failed: " + tag.error().chain();
    return;
  }
  // The tally is keyed by the started job and holds the job count and the status text; its two
  // other fields start at zero.
  app.ping_tallies[tag->job] = PingTally{count, 0, 0, status};
  app.state.status = std::move(status);
}

}  // namespace

void scan_selected(App& app, bool full) {
  const store::Server* server = selected_runnable_server(app, SERVER_INACTIVE);
  if (server == nullptr) return;
  // A server that cannot be scanned says why, in its row and in the status line.
  if (!start_server_scan(app, server->id, full)) return;
  show_scan_status(app, full ? "Checking updates on the selected server (slow)…"
                              : "Scanning selected server…");
}

void scan_tab(App& app, bool full) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  std::vector<executor::ScanJob> jobs;
  std::vector<std::pair<std::int64_t, std::string>> unscannable;
  // Only active servers that match the filter are considered. A server that yields no job is set
  // aside with its reason rather than failing the whole tab.
  for (const store::Server* server : active_matching_servers(app.state)) {
    auto job = scan_job_for(app, *server, full);
    if (job) {
      jobs.push_back(std::move(*job));
    } else {
      unscannable.emplace_back(server->id, unscannable_reason(job.error()));
    }
  }
  // The text returned here is appended to both status messages below.
  const std::string unrecorded = note_unscannable(app, unscannable);
  // Those that cannot be scanned show why in their rows, unless the store refused it.
  const std::string skipped =
      unscannable.empty() ? ""
                          : fmt::format(" ({} cannot be scanned — see the list){}",
                                        unscannable.size(), unrecorded);
  // With no job to start, the status tells the two cases apart. For example, three unscannable
  // servers give "Cannot scan 3 server(s) — see the list." followed by the appended text.
  if (jobs.empty()) {
    app.state.status = unscannable.empty()
                           ? "No active servers to scan (set passwords with p)."
                           : fmt::format("Cannot scan {} server(s) — see the list.{}",
                                         unscannable.size(), unrecorded);
    return;
  }
  // The server ids are collected before the jobs are moved away.
  std::vector<std::int64_t> servers;
  for (const executor::ScanJob& job : jobs) servers.push_back(job.endpoint.server_id);
  const std::size_t count = jobs.size();
  auto tag = app.jobs.start_scans(std::move(jobs));
  if (!tag) {
    app.state.status = "Failed: " + tag.error().chain();
    return;
  }
  // Servers are marked busy only once the scans have started.
  app.state.busy_servers.insert(servers.begin(), servers.end());
  note_scan_started(app, tag->job, count);
  show_scan_status(app, full ? fmt::format("Full scan of {} servers (with updates, slow)…{}",
                                           count, skipped)
                              : fmt::format("Scanning {} servers…{}", count, skipped));
}

// Pings go to the server's address and check neither the vault nor whether the server is active.
void ping_selected(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  start_pings(app, {executor::PingJob{server->id, server->ip}}, "Pinging selected server…");
}

// Every server of the tab that matches the filter is pinged, inactive ones included. With no tab,
// the list stays empty and the status says so.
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
  // The capture is stored before the mode is set, and the confirmation reads it back later.
  app.state.question = capture_targets(app.state, {server});
  app.state.mode = Mode::RebootOne;
}

void reboot_confirmed(App& app) {
  // When no capture is held, nothing is rebooted.
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  if (!target) return;
  start_reboot(app, active_captured_servers(app.state, *target));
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
  // The prompt asks for the tab's name; the captured servers wait in state.question until the name
  // is submitted.
  open_text_prompt(app, Mode::RebootAll);
  app.state.question = capture_targets(app.state, servers);
}

void submit_reboot_all(App& app) {
  // The mode is reset first, so the prompt closes whether or not the name matches.
  app.state.mode.reset();
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  // The typed text must equal the captured tab name as compared by !=. For a tab named Web, typing
  // web reboots nothing.
  if (!target || submitted_text(app.state) != target->tab_name) {
    app.state.status = "Name didn't match — nothing rebooted.";
    return;
  }
  start_reboot(app, active_captured_servers(app.state, *target));
}

}  // namespace tarnwick::app
