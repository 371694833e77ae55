/*
 * Runs a home-directory audit over the current tab's active matching servers and keeps its report
 * in app.state.homes, which the homes view draws. start_homes_audit replaces the report, switches
 * the view and starts one numbered action job. Each server's answer then goes through
 * add_homes_answer, which parses it, appends its rows and re-sorts the whole list. Grouping,
 * scrolling and closing all work on that same optional report. Once close_homes has dropped it,
 * add_homes_answer returns at once, so late answers change nothing.
 */
#include "app/homes/homes.hpp"

#include <string>
#include <vector>

#include "app/jobs/remote_jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "model/homes.hpp"

namespace tarnwick::app {
namespace {

// The step of PageUp and PageDown, in entries.
constexpr long long PAGE = 10;

// Negative deltas move towards the first entry. step_clamped takes the new scroll from the old one
// and the number of entries. With no report open nothing moves.
void move_selection(App& app, long long delta) {
  if (!app.state.homes) return;
  model::HomesAudit& audit = *app.state.homes;
  audit.scroll = step_clamped(audit.scroll, delta, audit.entries.size());
}

}  // namespace

void start_homes_audit(App& app) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  // The old report is replaced by an empty one before the job starts, so the view opens empty and
  // fills as answers arrive.
  app.state.homes = model::HomesAudit{};
  app.state.view = View::Homes;
  app.homes_job.reset();
  const StartedActions started = start_numbered_action_job(
      app, executor::ActionKind::HomesAudit, executor::homes_script(), executor::HOMES_DONE_MARKER,
      active_matching_servers(app.state), "Measuring home directories on");
  // The count of servers the job was started on. ingest_action_done counts it down by one per
  // result while this report exists, and never below zero.
  app.state.homes->still_reporting = static_cast<std::int64_t>(started.count);
  app.homes_job = started.job;
}

void add_homes_answer(App& app, std::int64_t server_id, std::string_view output) {
  if (!app.state.homes) return;
  // Only servers of the current tab are accepted, so an answer from a server outside it adds
  // nothing.
  const store::Server* server = app.state.tab_server(server_id);
  if (server == nullptr) return;
  const executor::HomesReport report = executor::parse_homes_output(output);
  std::vector<model::HomesEntry>& entries = app.state.homes->entries;
  for (const executor::HomeRow& row : report.homes) {
    // The final flag is false for home rows and true for the orphan rows below. A home that does
    // not exist is flagged through !row.exists.
    entries.push_back(model::HomesEntry{server->ssh_hostname, row.account, row.home, row.size_kb,
                                        row.mtime, row.busy, !row.exists, false});
  }
  for (const executor::OrphanRow& row : report.orphans) {
    // Orphans have no account, so their name comes from the path, and they are never marked busy
    // or missing.
    entries.push_back(model::HomesEntry{server->ssh_hostname, model::orphan_name(row.path),
                                        row.path, row.size_kb, row.mtime, false, false, true});
  }
  // The list is re-sorted after every answer, so its order does not depend on which server
  // answered first.
  model::sort_homes(*app.state.homes);
}

void toggle_homes_grouping(App& app) {
  if (!app.state.homes) return;
  app.state.homes->group_by_account = !app.state.homes->group_by_account;
  model::sort_homes(*app.state.homes);
  // The sort has moved every entry, so the selection goes back to the top.
  app.state.homes->scroll = 0;
}

void close_homes(App& app) {
  app.state.homes.reset();
  app.homes_job.reset();
  app.state.view = View::Main;
}

void homes_up(App& app) { move_selection(app, -1); }
void homes_down(App& app) { move_selection(app, 1); }
void homes_page_up(App& app) { move_selection(app, -PAGE); }
void homes_page_down(App& app) { move_selection(app, PAGE); }

}  // namespace tarnwick::app
