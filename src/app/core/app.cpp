/*
 * Gathers the helpers that the interface's handlers share on App: closing prompts, reloading after
 * store writes and turning their failures into the status line, forgetting in-flight jobs,
 * composing status sentences, the quit question, and clamped cursor movement. The write helpers
 * show store_lost's text instead of the write's own error once the store's file is gone.
 */
#include "app/core/app.hpp"

#include <fmt/core.h>

#include <utility>

namespace tarnwick::app {

// A key adoption hands its saved key list back as the open question. Otherwise only an open
// information pane or key list stays open.
void close_prompt_question(AppState& state) {
  if (auto* adoption = std::get_if<model::KeyAdoption>(&state.question)) {
    KeyView view = std::move(adoption->view);
    state.question = std::move(view);
    return;
  }
  if (state.info() == nullptr && state.key_view() == nullptr) state.question = std::monostate{};
}

void reload(App& app) {
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    app.state.status = loaded.error().chain();
  }
}

bool write_succeeded(App& app, const util::Status& written) {
  if (written) return true;
  app.state.status = app.store_lost ? *app.store_lost : "Failed: " + written.error().chain();
  return false;
}

std::string store_failure(const App& app, const util::Error& error) {
  return app.store_lost ? *app.store_lost : error.chain();
}

bool save_and_reload(App& app, const util::Status& written, std::string_view done) {
  // Reloads before judging the write so that the model matches the store even after a failed
  // write. A failure's text then replaces any status the reload set.
  reload(app);
  if (!write_succeeded(app, written)) return false;
  if (!done.empty()) app.state.status = std::string(done);
  return true;
}

void forget_running_jobs(App& app) {
  // Advancing the generation first makes the jobs' later results be dropped. The tallies cleared
  // after it would otherwise wait for those results.
  app.jobs.next_generation();
  app.action_tallies.clear();
  app.scans.clear();
  app.ping_tallies.clear();
  app.fill_tallies.clear();
  app.fill_of_key_job.clear();
  app.unreadable_in_scans = 0;
  app.scan_status.reset();
  app.scan_follows.reset();
  app.state.scan_progress.reset();
  app.state.busy_servers.clear();
  app.homes_job.reset();
  if (app.state.homes) app.state.homes->still_reporting = 0;
}

// For example, ("Saved.", 2) gives "Saved; 2 queued key changes cancelled.", and a count of 0
// returns done unchanged.
std::string with_cancelled_key_changes(std::string_view done, std::size_t cancelled) {
  if (cancelled == 0) return std::string(done);
  if (done.ends_with('.')) done.remove_suffix(1);
  return fmt::format("{}; {} queued key change{} cancelled.", done, cancelled,
                     cancelled == 1 ? "" : "s");
}

std::string joined_outcomes(std::string_view first, std::string_view second) {
  if (first.ends_with('.')) first.remove_suffix(1);
  return fmt::format("{}; {}", first, second);
}

void request_quit(App& app) {
  if (app.jobs.key_jobs_pending() == 0) {
    app.state.quit = true;
    return;
  }
  app.state.key_changes_running = app.jobs.key_jobs_pending();
  app.state.mode = Mode::ConfirmQuit;
}

bool recount_quit_question(App& app) {
  if (app.state.mode != Mode::ConfirmQuit) return false;
  const std::size_t running = app.jobs.key_jobs_pending();
  // exchange stores the new count and returns the old one, so a redraw is asked for only when the
  // number moved.
  return std::exchange(app.state.key_changes_running, running) != running;
}

// Works in signed arithmetic so that a negative delta cannot wrap around. For example, index 3
// with delta -5 in size 10 gives 0, and with delta +20 gives 9.
std::size_t step_clamped(std::size_t index, long long delta, std::size_t size) {
  if (size == 0) return 0;
  const long long last = static_cast<long long>(size) - 1;
  long long moved = static_cast<long long>(index) + delta;
  if (moved < 0) moved = 0;
  if (moved > last) moved = last;
  return static_cast<std::size_t>(moved);
}

}  // namespace tarnwick::app
