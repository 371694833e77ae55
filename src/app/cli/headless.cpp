/*
 * Runs the model without an interface for the script commands, in a fixed order. open_headless
 * locks and loads the store, and open_vault can add the master key. follow_jobs polls the job
 * supervisor until nothing runs. close_headless stops the jobs, settles the audit log and wipes
 * the secrets. Failures become ScriptOutcome values with an exit status rather than errors.
 */
#include "app/cli/headless.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "app/audit/audit_trail.hpp"
#include "app/cli/ending_signals.hpp"
#include "app/cli/master_password_input.hpp"
#include "app/jobs/ingest.hpp"
#include "executor/parallel.hpp"
#include "executor/shared_connections.hpp"
#include "store/key_body.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

// How often the loop looks for results and signals.
constexpr std::chrono::milliseconds POLL{50};

}  // namespace

std::expected<Headless, ScriptOutcome> open_headless() {
  auto store = store::open_store();
  if (!store) return std::unexpected(script_failure(EXIT_STORE, store.error().chain()));
  auto dir = store::data_dir();
  if (!dir) return std::unexpected(script_failure(EXIT_STORE, dir.error().chain()));
  // Taken before any write below, so the key-body refresh already runs under the lock.
  auto lock = store::StoreLock::exclusive(*dir);
  if (!lock) return std::unexpected(script_failure(EXIT_STORE, lock.error().chain()));

  Headless headless{std::move(*lock), std::make_unique<App>(std::move(*store)), {}};
  App& app = *headless.app;
  const std::string file = app.store.path().string();
  const executor::ParallelSetting parallel = executor::parallel_from_environment();
  app.jobs.set_workers(parallel.workers);
  // Each note ends in a newline, so several notes can be printed as they are.
  if (parallel.ignored) headless.notes += executor::parallel_ignored_note() + "\n";
  // Key lines with options stored before their bodies were read past the options.
  if (auto refreshed = store::refresh_key_bodies(app.store); !refreshed) {
    return std::unexpected(
        script_failure(EXIT_STORE, "writing " + file + ": " + refreshed.error().chain()));
  }
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    return std::unexpected(
        script_failure(EXIT_STORE, "reading " + file + ": " + loaded.error().chain()));
  }
  return headless;
}

std::optional<ScriptOutcome> open_vault(App& app, const ScriptArgs& args) {
  util::Result<util::SecretBytes> password =
      args.password_file ? read_password_file(*args.password_file)
                         : ask_password_on_terminal("tarnwick master password: ");
  // Checked before the read's result, because a signal ends a terminal read with an error that
  // would otherwise be reported as a usage failure. For example, SIGINT (2) gives status 130.
  if (const int sig = CaughtEndingSignals::caught(); sig != 0) {
    return ScriptOutcome{128 + sig, "", ""};
  }
  if (!password) return script_failure(EXIT_USAGE, password.error().chain());
  auto key = vault::unlock_vault(app.store, password->view());
  // Which check failed is not told, as in the interface.
  if (!key) return script_failure(1, "wrong master password");
  app.state.master_key.emplace(*key);
  // Reloaded now that the key is set, because open_headless loaded the model without it.
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    return script_failure(EXIT_STORE,
                          "reading " + app.store.path().string() + ": " + loaded.error().chain());
  }
  return std::nullopt;
}

std::optional<std::string> follow_jobs(
    App& app, const std::function<void(const executor::JobReport&)>& seen) {
  std::optional<std::string> write_failure;
  bool stopped = false;
  while (true) {
    if (!stopped && CaughtEndingSignals::caught() != 0) {
      app.jobs.stop_all();
      stopped = true;
    }
    // Read before draining: once nothing runs, every report is already in the channel.
    const bool running = app.jobs.running();
    std::vector<executor::JobReport> reports = app.jobs.drain();
    for (const executor::JobReport& report : reports) seen(report);
    // Reports are still applied after a failed write; only the first failure is kept for the
    // caller.
    if (auto failure = apply_reports(app, std::move(reports)); failure && !write_failure) {
      write_failure = std::move(failure);
    }
    // The loop ends only after a drain that came after a check found nothing running, so no report
    // is left behind.
    if (!running) return write_failure;
    std::this_thread::sleep_for(POLL);
  }
}

ScriptOutcome close_headless(App& app, ScriptOutcome outcome) {
  app.jobs.stop_all();
  // This only turns a success into status 1; a failing status that was set earlier is kept.
  if (const std::string unwritten = write_outcomes(app, take_unfinished(app)); !unwritten.empty()) {
    outcome.err += "Error: the audit log: " + unwritten + "\n";
    if (outcome.status == 0) outcome.status = 1;
  }
  executor::stop_shared_connections();
  app.state.wipe_secrets();
  return outcome;
}

}  // namespace tarnwick::app
