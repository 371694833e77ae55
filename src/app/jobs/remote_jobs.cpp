#include "app/jobs/remote_jobs.hpp"

#include <fmt/core.h>

#include <utility>

#include "app/jobs/endpoint.hpp"
#include "app/jobs/ingest.hpp"

namespace tarnwick::app {
namespace {

const vault::MasterKey* key_of(const App& app) {
  return app.state.master_key ? &*app.state.master_key : nullptr;
}

}  // namespace

ActionTarget action_target_of(const store::Server& server) {
  return ActionTarget{server.id, server.ip, server.login_user};
}

std::size_t start_action_job(App& app, executor::ActionKind kind, std::string script,
                             std::string_view marker, const std::vector<ActionTarget>& targets,
                             std::string_view label) {
  return start_numbered_action_job(app, kind, std::move(script), marker, targets, label).count;
}

StartedActions start_numbered_action_job(App& app, executor::ActionKind kind, std::string script,
                                         std::string_view marker,
                                         const std::vector<ActionTarget>& targets,
                                         std::string_view label) {
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return {};
  const bool tab_sudo = tab->sudo;
  std::vector<executor::ActionJob> jobs;
  std::size_t skipped = 0;
  for (const ActionTarget& target : targets) {
    auto privilege =
        resolve_privilege(tab_sudo, target.login_user, app.store, key_of(app), target.server_id);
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
    job.script = script;
    job.marker = std::string(marker);
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) {
    app.state.status = "No runnable servers (missing sudo passwords?).";
    return {};
  }
  std::vector<std::int64_t> servers;
  for (const executor::ActionJob& job : jobs) servers.push_back(job.server_id);
  const std::size_t started = jobs.size();
  auto tag = app.jobs.start_actions(std::move(jobs));
  if (!tag) {
    app.state.status = "Failed: " + tag.error().chain();
    return {};
  }
  app.state.busy_servers.insert(servers.begin(), servers.end());
  app.action_tallies[tag->job] = ActionTally{kind, static_cast<std::int64_t>(started), 0, 0, {}};
  app.state.status = skipped == 0
                         ? fmt::format("{} {} server(s)…", label, started)
                         : fmt::format("{} {} server(s)… ({} skipped)", label, started, skipped);
  return StartedActions{started, tag->job};
}

std::optional<executor::ScanJob> scan_job_for(App& app, const store::Server& server, bool full) {
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return std::nullopt;
  auto privilege =
      resolve_privilege(tab->sudo, server.login_user, app.store, key_of(app), server.id);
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

bool start_server_scan(App& app, std::int64_t server_id, bool full) {
  const store::Server* server = app.state.tab_server(server_id);
  if (server == nullptr || !server->active) return false;
  auto job = scan_job_for(app, *server, full);
  if (!job) return false;
  std::vector<executor::ScanJob> jobs;
  jobs.push_back(std::move(*job));
  auto tag = app.jobs.start_scans(std::move(jobs));
  if (!tag) {
    app.state.status = "Failed: " + tag.error().chain();
    return false;
  }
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
