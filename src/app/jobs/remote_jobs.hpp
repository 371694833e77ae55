#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "executor/jobs.hpp"

// Starting remote work from the event loop's thread: jobs are built with copies of what they
// need (the server's endpoint, the script), the servers are marked busy and the runners
// started; the results come back through drain_events.
namespace tarnwick::app {

// Builds one ActionJob per server (of the current tab) whose endpoint can be had (a server
// needing sudo without an openable password is skipped and counted), marks them busy, resets
// the action tally to this job, shows "{label} {n} server(s)…" (with " ({} skipped)") and
// starts the runner. Returns the number of jobs started; with none, shows "No runnable servers
// (missing sudo passwords?)." and starts nothing. Without a current tab nothing happens.
std::size_t start_action_job(App& app, executor::ActionKind kind, std::string script,
                             std::string_view marker,
                             const std::vector<const store::Server*>& servers,
                             std::string_view label);

// The same, also telling the job's number when one started, for bookkeeping by job.
struct StartedActions {
  std::size_t count = 0;
  std::optional<std::uint64_t> job;
};
StartedActions start_numbered_action_job(App& app, executor::ActionKind kind, std::string script,
                                         std::string_view marker,
                                         const std::vector<const store::Server*>& servers,
                                         std::string_view label);

// The scan job of a server of the current tab, or nothing when its endpoint cannot be had.
std::optional<executor::ScanJob> scan_job_for(App& app, const store::Server& server, bool full);

// Scans one server of the current tab without touching the status line: marked busy, one
// job started. False when the server is not there, not active, or its privilege cannot be had.
bool start_server_scan(App& app, std::int64_t server_id, bool full);

// The active servers of the current tab that pass the filter, in the tab's order.
std::vector<const store::Server*> active_matching_servers(const AppState& state);

// Starts the key worker (replacing one started earlier) once the vault is open.
void start_key_worker(App& app);

}  // namespace tarnwick::app
