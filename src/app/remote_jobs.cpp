/*
 * Builds remote jobs for servers of the current tab and hands them to the executor, marking each
 * server that gets a job as busy. A job's privilege is resolved from the tab's sudo flag, the
 * login user, the store and the master key when one is installed. A server whose privilege does
 * not resolve gets no job. Results go back through state.event_sender. start_key_worker starts the
 * key worker on that same sender and is called when a key is installed.
 */
#include "app/remote_jobs.hpp"

#include <fmt/core.h>

#include <utility>

#include "executor/privilege.hpp"

namespace tarnwick::app {
namespace {

const vault::MasterKey* key_of(const AppState& state) {
  // Null while no master key is installed.
  return state.master_key ? &*state.master_key : nullptr;
}

}  // namespace

ActionTarget action_target_of(const store::Server& server) {
  return ActionTarget{server.id, server.ip, server.login_user};
}

std::size_t start_action_job(AppState& state, executor::ActionKind kind, std::string script,
                             std::string_view marker, const std::vector<ActionTarget>& targets,
                             std::string_view label) {
  const store::Tab* tab = state.tab();
  // Without a current tab nothing starts and 0 is returned.
  if (tab == nullptr) return 0;
  const bool tab_sudo = tab->sudo;
  std::vector<executor::ActionJob> jobs;
  std::size_t skipped = 0;
  for (const ActionTarget& target : targets) {
    auto privilege = executor::resolve_privilege(tab_sudo, target.login_user, state.store,
                                                 key_of(state), target.server_id);
    // A target whose privilege does not resolve is only counted as skipped.
    if (!privilege) {
      ++skipped;
      continue;
    }
    executor::ActionJob job;
    job.server_id = target.server_id;
    job.host = target.ip;
    job.login_user = target.login_user;
    job.use_sudo = privilege->use_sudo;
    job.sudo_password = std::move(privilege->sudo_password);
    // Each job gets its own copy of the script.
    job.script = script;
    job.marker = std::string(marker);
    jobs.push_back(std::move(job));
  }
  // When every target was skipped, nothing is marked busy and the tally is left untouched.
  if (jobs.empty()) {
    state.status = "No runnable servers (missing sudo passwords?).";
    return 0;
  }
  for (const executor::ActionJob& job : jobs) state.busy_servers.insert(job.server_id);
  // The refusals of an earlier job stay until a summary is shown.
  state.action_tally.kind = kind;
  // Example: five targets with two unresolved give three jobs, remaining 3, and the status
  // "{label} 3 server(s)… (2 skipped)".
  state.action_tally.remaining = static_cast<std::int64_t>(jobs.size());
  state.action_tally.ok = 0;
  state.action_tally.failed = 0;
  // The count is taken before `jobs` is moved into the executor.
  const std::size_t started = jobs.size();
  state.status = skipped == 0
                     ? fmt::format("{} {} server(s)…", label, started)
                     : fmt::format("{} {} server(s)… ({} skipped)", label, started, skipped);
  executor::start_actions(std::move(jobs), state.event_sender);
  return started;
}

std::optional<executor::ScanJob> scan_job_for(AppState& state, const store::Server& server,
                                              bool full) {
  const store::Tab* tab = state.tab();
  if (tab == nullptr) return std::nullopt;
  auto privilege = executor::resolve_privilege(tab->sudo, server.login_user, state.store,
                                               key_of(state), server.id);
  if (!privilege) return std::nullopt;
  executor::ScanJob job;
  job.server_id = server.id;
  job.host = server.ip;
  job.login_user = server.login_user;
  job.use_sudo = privilege->use_sudo;
  job.sudo_password = std::move(privilege->sudo_password);
  job.full = full;
  return job;
}

bool start_server_scan(AppState& state, std::int64_t server_id, bool full) {
  const store::Server* server = state.tab_server(server_id);
  // Unknown or inactive servers return false without starting anything.
  if (server == nullptr || !server->active) return false;
  auto job = scan_job_for(state, *server, full);
  if (!job) return false;
  // A server is marked busy only once its job exists.
  state.busy_servers.insert(server_id);
  std::vector<executor::ScanJob> jobs;
  jobs.push_back(std::move(*job));
  executor::start_scans(std::move(jobs), state.event_sender);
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

void start_key_worker(AppState& state) {
  // emplace replaces any earlier worker handle held in key_jobs.
  state.key_jobs.emplace(executor::start_key_worker(state.event_sender));
}

}  // namespace tarnwick::app
