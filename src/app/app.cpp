/*
 * Helpers shared by the handlers: reloading the snapshot, reporting a failed write in the status,
 * dropping the bookkeeping of running jobs, and deciding whether quitting must wait.
 */
#include "app/app.hpp"

#include <fmt/core.h>

namespace tarnwick::app {

void reload(App& app) {
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    app.state.status = loaded.error().chain();
  }
}

bool write_succeeded(AppState& state, const util::Status& written) {
  if (written) return true;
  state.status = "Failed: " + written.error().chain();
  return false;
}

bool save_and_reload(App& app, const util::Status& written, std::string_view done) {
  // Reloads even when the write failed, so the state follows the store either way; a write failure
  // then replaces any reload error in the status.
  reload(app);
  if (!write_succeeded(app.state, written)) return false;
  if (!done.empty()) app.state.status = std::string(done);
  return true;
}

void forget_running_jobs(App& app) {
  app.jobs.next_generation();
  app.action_tallies.clear();
  app.scans.clear();
  app.unreadable_in_scans = 0;
  app.state.scan_progress.reset();
  app.state.busy_servers.clear();
  app.homes_job.reset();
  if (app.state.homes) app.state.homes->still_reporting = 0;
}

std::string with_cancelled_key_changes(std::string_view done, std::size_t cancelled) {
  if (cancelled == 0) return std::string(done);
  // "Saved." with 2 gives "Saved; 2 queued key changes cancelled."
  if (done.ends_with('.')) done.remove_suffix(1);
  return fmt::format("{}; {} queued key change{} cancelled.", done, cancelled,
                     cancelled == 1 ? "" : "s");
}

void request_quit(App& app) {
  // Quits at once only when no key job is pending; otherwise it records the count and asks for
  // confirmation.
  if (app.jobs.key_jobs_pending() == 0) {
    app.state.quit = true;
    return;
  }
  app.state.key_changes_running = app.jobs.key_jobs_pending();
  app.state.mode = Mode::ConfirmQuit;
}

}  // namespace tarnwick::app
