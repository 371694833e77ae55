#include "app/core/event_loop.hpp"

#include <fmt/core.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/audit/audit_trail.hpp"
#include "app/backup/backup.hpp"
#include "app/core/loop_stats.hpp"
#include "app/core/status_log.hpp"
#include "app/input/routing.hpp"
#include "app/jobs/ingest.hpp"
#include "app/key_changes/fill_tally.hpp"
#include "model/counts.hpp"
#include "store/queries.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"
#include "util/memory.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {

std::chrono::milliseconds event_wait(std::chrono::steady_clock::duration since, bool busy) {
  if (!busy) return IDLE_WAIT;
  const auto step = TICK * static_cast<std::int64_t>(model::SPINNER_TICKS);
  return std::chrono::ceil<std::chrono::milliseconds>(step - since % step);
}

bool show_release_notice(App& app, update::UpdateNotice& notice) {
  if (auto version = notice.take()) {
    app.state.status = fmt::format("update {} available — run: tarnwick --update", *version);
    return true;
  }
  return false;
}

std::string settle_cancelled_key_jobs(App& app) {
  const std::vector<std::uint64_t> jobs = app.jobs.take_cancelled_key_jobs();
  if (jobs.empty()) return {};
  forget_cancelled_fill_jobs(app, jobs);
  return write_outcomes(app, take_cancelled(app, jobs));
}

bool drain_events(App& app) {
  // Queued key changes cancelled since the last drain are told, whoever cancelled them.
  if (const std::string unwritten = settle_cancelled_key_jobs(app); !unwritten.empty()) {
    app.state.status = joined_outcomes(app.state.status, unwritten);
  }
  std::vector<executor::JobReport> reports = app.jobs.drain();
  if (reports.empty()) return false;
  // A failed write is shown in the status line.
  apply_reports(app, std::move(reports));
  return true;
}

namespace {

// Another program changed the master password: a password sealed with the old key could
// never be opened again, so the key goes and the new password is asked for.
void follow_master_password_change(App& app) {
  if (!app.state.master_key) return;
  auto changed = vault::master_password_changed(app.store, *app.state.master_key);
  if (!changed || !*changed) return;
  app.state.master_key.reset();
  app.state.secret_input.clear();
  app.state.new_password_first.reset();
  app.state.mode = Mode::Unlock;
  app.state.status =
      "The master password was changed by another program — enter the new one (Esc quits).";
}

}  // namespace

bool follow_external_changes(App& app) {
  // Writes to a file gone from its path are lost, and another program's go to the new file
  // unseen: said once, and what every failed write says from then on.
  if (app.store_lost) return false;
  if (auto same = app.store.check_file(); !same) {
    app.store_lost = same.error().message();
    app.state.status = *app.store_lost;
    return true;
  }
  auto version = store::data_version(app.store);
  if (!version) return false;
  const std::optional<std::int64_t> seen = std::exchange(app.seen_data_version, *version);
  if (!seen || *seen == *version) return false;
  // Server ids survive every change but a restore, which another program cannot make while
  // this one holds the store: the running jobs go on, and the results of servers deleted
  // meanwhile are dropped as they arrive. What was asked or opened is closed all the same: it
  // may name what is gone.
  if (app.state.mode != Mode::Unlock) app.state.mode.reset();
  app.state.question = std::monostate{};
  app.state.secret_input.clear();
  app.state.new_password_first.reset();
  reload(app);
  // A queued key change whose server is gone, or whose id now names another address (a
  // restore there starts the ids over), never starts.
  std::set<std::pair<std::int64_t, std::string>> servers;
  std::set<std::int64_t> live;
  for (const store::Tab& tab : app.state.tabs) {
    for (const store::Server& server : tab.servers) {
      servers.emplace(server.id, server.ip);
      live.insert(server.id);
    }
  }
  std::erase_if(app.state.busy_servers, [&](std::int64_t id) { return !live.contains(id); });
  const std::size_t cancelled = app.jobs.cancel_key_jobs([&](const executor::KeyJob& job) {
    return !servers.contains({job.endpoint.server_id, job.endpoint.host});
  });
  const std::string unwritten = settle_cancelled_key_jobs(app);
  // The note stands in for the scan's own status: "Scan complete." still follows it.
  const bool scan_shown = app.scan_status && app.state.status == *app.scan_status;
  app.state.status =
      with_cancelled_key_changes("The store was changed by another program; reloaded.", cancelled);
  if (!unwritten.empty()) app.state.status = joined_outcomes(app.state.status, unwritten);
  if (scan_shown) app.scan_status = app.state.status;
  follow_master_password_change(app);
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

util::Status write_loop_stats(const std::filesystem::path& path, const LoopStats& stats) {
  std::ofstream out(path, std::ios::trunc);
  out << stats.render();
  out.close();
  if (!out) return util::fail(fmt::format("cannot write the loop statistics to {}", path.string()));
  return {};
}

util::Status run_loop(term::Terminal& terminal, App& app, update::UpdateNotice& notice,
                      LoopStats* stats) {
  ui::Buffer frame;
  const Clock::time_point start = Clock::now();
  bool changed = true;
  for (;;) {
    // SIGTERM, SIGHUP, SIGINT or SIGQUIT: the ending of q, without its question.
    if (term::ending_signal() != 0) return {};
    const Clock::time_point began = Clock::now();
    auto size = terminal.size();
    if (!size) return util::fail(size.error());
    if (frame.width() != size->width || frame.height() != size->height) {
      frame.resize(size->width, size->height);
      changed = true;
    }
    app.screen = ScreenSize{size->width, size->height};
    // Asked before draining: once nothing runs, every result is already in the channel.
    const bool jobs_running = app.jobs.running();
    const bool working = jobs_running || !app.state.busy_servers.empty();
    // Results and outside changes first, so that a key acts on what was last drawn.
    changed |= drain_events(app);
    changed |= follow_import(app);
    changed |= follow_external_changes(app);
    changed |= show_release_notice(app, notice);
    const auto tick = static_cast<std::uint64_t>((Clock::now() - start) / TICK);
    if (tick != app.state.tick) {
      app.state.tick = tick;
      // The "working" spinner turns with the clock.
      if (!app.state.busy_servers.empty()) changed = true;
    }

    changed |= recount_quit_question(app);
    log_status(app.state, std::time(nullptr));
    if (changed) {
      model::update_counts(app.state);
      ui::draw_frame(frame, app.state);
      if (auto drawn = terminal.draw(frame); !drawn) return drawn;
      changed = false;
    }

    const bool waiting_on_work = jobs_running || !app.state.busy_servers.empty();
    if (app.state.replaced_fleet && !waiting_on_work) {
      // After the frame, before sleeping. The allocator would keep the freed fleet's memory
      // for reuse: as much again as the fleet takes.
      app.state.replaced_fleet.reset();
      util::give_back_free_memory();
    }
    const Clock::time_point waits = Clock::now();
    // A running import's progress is shown at the spinner's pace.
    const bool ticking = !app.state.busy_servers.empty() || import_running(app);
    auto event = terminal.read_event(event_wait(waits - start, ticking));
    const Clock::time_point woke = Clock::now();
    if (!event) return util::fail(event.error());
    if (*event) {
      route_event(app, **event);
      changed = true;
    }
    if (stats != nullptr) stats->add((waits - began) + (Clock::now() - woke), working);
    if (app.state.quit) return {};
  }
}

}  // namespace

util::Status run_event_loop(term::Terminal& terminal, App& app, update::UpdateNotice& notice) {
  const std::optional<std::filesystem::path> stats_file = loop_stats_file();
  if (!stats_file) return run_loop(terminal, app, notice, nullptr);
  LoopStats stats;
  util::Status ran = run_loop(terminal, app, notice, &stats);
  util::Status written = write_loop_stats(*stats_file, stats);
  if (!ran) return ran;
  return written;
}

}  // namespace tarnwick::app
