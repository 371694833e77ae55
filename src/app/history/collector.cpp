/*
 * Settings-panel actions for the daily history collector. The ask step captures the tab's active
 * matching servers into state.question and sets the mode. The answer step takes that question back
 * and starts one action job on the captured servers still active. Deploying and clearing differ
 * only in script, success marker and label.
 */
#include "app/history/collector.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/confirm_targets.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "executor/scripts.hpp"

namespace tarnwick::app {
namespace {

void run_on_captured(App& app, executor::ActionKind kind, std::string script,
                     std::string_view marker, std::string_view label) {
  // The question is taken before the vault check, so a locked vault still consumes it.
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  // Without a captured question there is nothing to act on and the status is left alone.
  if (!target) return;
  start_action_job(app, kind, std::move(script), marker,
                   active_captured_servers(app.state, *target), label);
}

void ask_collector(App& app, Mode mode) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  const store::Tab* tab = app.state.tab();
  // Counts all of the tab's servers, active or not; the capture below takes only active matching
  // ones.
  if (tab == nullptr || tab->servers.empty()) {
    app.state.status = "This tab has no servers.";
    return;
  }
  app.state.question = capture_targets(app.state, active_matching_servers(app.state));
  app.state.mode = mode;
}

}  // namespace

void ask_deploy_collector(App& app) { ask_collector(app, Mode::DeployCollector); }

void ask_clear_spool(App& app) { ask_collector(app, Mode::ClearSpool); }

void deploy_collector(App& app) {
  run_on_captured(app, executor::ActionKind::CollectorDeploy, executor::collector_install_script(),
                  executor::INSTALLED_MARKER, "Deploying collector to");
}

void clear_spool(App& app) {
  run_on_captured(app, executor::ActionKind::HistoryClear, executor::spool_clear_script(),
                  executor::CLEARED_MARKER, "Clearing history on");
}

}  // namespace tarnwick::app
