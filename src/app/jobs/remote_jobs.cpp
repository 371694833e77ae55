/*
 * Builds and starts remote work for servers of the current tab: action jobs across many servers,
 * single-server scans, and the key worker. Each server's endpoint comes from endpoint_for; a
 * server whose endpoint cannot be had is skipped, or has the reason stored as its scan error.
 * Action kinds that are audited write their intents before the runner starts, mark them as not
 * queued if starting fails, and attach each one to its job afterwards. Servers that were started
 * go into busy_servers, which the ingest handlers clear when results arrive.
 */
#include "app/jobs/remote_jobs.hpp"

#include <fmt/core.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/jobs/endpoint.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {

std::size_t start_action_job(App& app, executor::ActionKind kind, std::string script,
                             std::string_view marker,
                             const std::vector<const store::Server*>& servers,
                             std::string_view label, const AuditSubject& subject) {
  // Same work, with the job number dropped.
  return start_numbered_action_job(app, kind, std::move(script), marker, servers, label, subject)
      .count;
}

StartedActions start_numbered_action_job(App& app, executor::ActionKind kind, std::string script,
                                         std::string_view marker,
                                         const std::vector<const store::Server*>& servers,
                                         std::string_view label, const AuditSubject& subject) {
  // Without a tab the count is zero and the status is left untouched.
  if (app.state.tab() == nullptr) return {};
  // Nullopt for kinds that are not audited; then intents stays empty.
  const std::optional<std::string_view> action = audited_action(kind, subject);
  std::vector<executor::ActionJob> jobs;
  std::vector<audit::Entry> intents;
  std::size_t skipped = 0;
  for (const store::Server* server : servers) {
    auto endpoint = endpoint_for(app, *server);
    if (!endpoint) {
      ++skipped;
      continue;
    }
    // Intents and jobs are pushed in the same step, so when the kind is audited, intents[i] and
    // busy[i] belong to the same server, which the loop after starting relies on.
    if (action) intents.push_back(intent_entry(app, *server, *endpoint, *action, subject));
    jobs.push_back({std::move(*endpoint), script, std::string(marker), std::nullopt});
  }
  if (jobs.empty()) {
    app.state.status = "No runnable servers (missing sudo passwords?).";
    return {};
  }
  // Told before anything starts: a change the log cannot tell of is not made.
  if (!write_intents(app, intents)) return {};
  std::vector<std::int64_t> busy;
  // Server ids are copied out before the jobs are moved into the runner.
  for (const executor::ActionJob& job : jobs) busy.push_back(job.endpoint.server_id);
  const std::size_t started = jobs.size();
  auto tag = app.jobs.start_actions(std::move(jobs));
  if (!tag) {
    app.state.status = "Failed: " + tag.error().chain();
    record_not_queued(app, intents, tag.error().chain());
    return {};
  }
  // intents is either empty or the same length as busy.
  for (std::size_t i = 0; i < intents.size(); ++i) {
    expect_outcome(app, tag->job, busy[i], std::move(intents[i]));
  }
  app.state.busy_servers.insert(busy.begin(), busy.end());
  // The tally expects `started` results, with none counted yet as ok or failed.
  app.action_tallies[tag->job] = ActionTally{kind, static_cast<std::int64_t>(started), 0, 0, {}};
  // Example: label "Reboot" with 3 started and 1 skipped shows "Reboot 3 server(s)… (1 skipped)".
  app.state.status = skipped == 0
                         ? fmt::format("{} {} server(s)…", label, started)
                         : fmt::format("{} {} server(s)… ({} skipped)", label, started, skipped);
  return StartedActions{started, tag->job};
}

util::Result<executor::ScanJob> scan_job_for(App& app, const store::Server& server, bool full) {
  auto endpoint = endpoint_for(app, server);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  return executor::ScanJob{std::move(*endpoint), full, std::nullopt};
}

std::string unscannable_reason(const util::Error& error) {
  // Only an exact CANNOT_OPEN_SUDO message gets the hint; any other error shows its full chain.
  if (error.message() == CANNOT_OPEN_SUDO) return std::string(UNOPENABLE_SCAN_ERROR);
  return error.chain();
}

std::string note_unscannable(App& app,
                             const std::vector<std::pair<std::int64_t, std::string>>& servers) {
  if (servers.empty()) return {};
  std::set<std::int64_t> ids;
  std::optional<util::Error> failed;
  // Every server is written even after a failure; only the first error is kept for the status.
  for (const auto& [id, reason] : servers) {
    // A write that fails leaves the old scan error; the refresh shows what is stored.
    if (auto written = store::set_server_scan_error(app.store, id, reason); !written && !failed) {
      failed = written.error();
    }
    ids.insert(id);
  }
  // Only these servers are refreshed; if that refresh fails, the whole app is reloaded.
  if (!model::refresh_servers(app.state, app.store, ids)) reload(app);
  return failed ? " (not recorded: " + store_failure(app, *failed) + ")" : std::string();
}

bool start_server_scan(App& app, std::int64_t server_id, bool full) {
  const store::Server* server = app.state.tab_server(server_id);
  // A missing or inactive server returns false with the status untouched.
  if (server == nullptr || !server->active) return false;
  auto job = scan_job_for(app, *server, full);
  if (!job) {
    const std::string reason = unscannable_reason(job.error());
    // The hostname is copied first because note_unscannable refreshes servers, and `server` does
    // not survive it.
    const std::string host = server->ssh_hostname;
    const std::string unrecorded = note_unscannable(app, {{server_id, reason}});
    app.state.status = fmt::format("Cannot scan {}: {}.{}", host, reason, unrecorded);
    return false;
  }
  std::vector<executor::ScanJob> jobs;
  jobs.push_back(std::move(*job));
  auto tag = app.jobs.start_scans(std::move(jobs));
  if (!tag) {
    app.state.status = "Failed: " + tag.error().chain();
    return false;
  }
  // Marked busy only once the runner has accepted the job.
  app.state.busy_servers.insert(server_id);
  return true;
}

std::vector<const store::Server*> active_matching_servers(const AppState& state) {
  std::vector<const store::Server*> servers;
  const store::Tab* tab = state.tab();
  if (tab == nullptr) return servers;
  for (const store::Server& server : tab->servers) {
    if (server.active && matches_filter(server, state.filter)) servers.push_back(&server);
  }
  return servers;
}

void start_key_worker(App& app) {
  if (auto started = app.jobs.start_key_worker(); !started) {
    app.state.status = "Failed: " + started.error().chain();
  }
}

}  // namespace tarnwick::app
