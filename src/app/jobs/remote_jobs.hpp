#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/audit/audit_trail.hpp"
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
// A kind that changes servers writes each job's intent to the audit log (with what `subject`
// names) before anything starts; when that fails nothing starts and the status says why.
std::size_t start_action_job(App& app, executor::ActionKind kind, std::string script,
                             std::string_view marker,
                             const std::vector<const store::Server*>& servers,
                             std::string_view label, const AuditSubject& subject = {});

// The same, also telling the job's number when one started, for bookkeeping by job.
struct StartedActions {
  std::size_t count = 0;
  std::optional<std::uint64_t> job;
};
StartedActions start_numbered_action_job(App& app, executor::ActionKind kind, std::string script,
                                         std::string_view marker,
                                         const std::vector<const store::Server*>& servers,
                                         std::string_view label, const AuditSubject& subject = {});

// The scan job of a server of the current tab, or why its endpoint cannot be had.
util::Result<executor::ScanJob> scan_job_for(App& app, const store::Server& server, bool full);

// What a server that cannot be scanned shows as its scan error: for a sealed sudo password
// that does not open with the key, UNOPENABLE_SCAN_ERROR; otherwise the error.
inline constexpr std::string_view UNOPENABLE_SCAN_ERROR =
    "sudo password cannot be opened with the master password — enter it again with p";
std::string unscannable_reason(const util::Error& error);

// Stores each (server id, reason) as that server's scan error, as a failed scan would, and
// refreshes those servers. Pointers into the fleet do not survive it. Returns "" when every
// reason was stored, else " (not recorded: ERROR)" with the first failed write, for the status.
[[nodiscard]] std::string note_unscannable(
    App& app, const std::vector<std::pair<std::int64_t, std::string>>& servers);

// Scans one server of the current tab: marked busy, one job started; the status line is left
// alone. False when the server is not there, not active, or its privilege cannot be had: then
// the reason is its scan error and the status says "Cannot scan {host}: {reason}.".
bool start_server_scan(App& app, std::int64_t server_id, bool full);

// The active servers of the current tab that pass the filter, in the tab's order.
std::vector<const store::Server*> active_matching_servers(const AppState& state);

// Starts the key worker (replacing one started earlier) once the vault is open.
void start_key_worker(App& app);

}  // namespace tarnwick::app
