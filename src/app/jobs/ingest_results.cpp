/*
 * Applies the action, key-change and ping results of jobs. Per-job tallies in app.action_tallies
 * and app.ping_tallies count down as servers report, and a job's last report puts its summary on
 * the status line. Key results are mirrored into the store's users and authorized keys. Store
 * writes go through note_write, so the batch keeps the first failure, and the servers they touch
 * are added to the batch to be read again. The action and key handlers clear the server's busy
 * mark first.
 */
#include "app/jobs/ingest_results.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/homes/homes.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "app/servers/health.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

using executor::ActionKind;

// Account creates and deletes change the fleet's accounts, so finishing one reloads and rescans;
// an empty kind is neither.
bool is_account_job(std::optional<ActionKind> kind) {
  return kind == ActionKind::AccountCreate || kind == ActionKind::AccountDelete;
}

void complete_action_job(App& app, std::uint64_t job) {
  // Moved out before the erase, which would otherwise destroy the tally the summary is built from;
  // the caller has already found this job's tally.
  const ActionTally tally = std::move(app.action_tallies[job]);
  app.action_tallies.erase(job);
  std::string summary = action_summary(tally);
  if (!is_account_job(tally.kind)) {
    app.state.status = std::move(summary);
    return;
  }
  // The refresh scan chooses its servers from the reloaded fleet, so reload now.
  reload(app);
  scan_tab(app, false);
  // A refresh counts as started only when the status line shows the scan status; otherwise
  // scan_tab's own message is kept after the summary.
  const bool refreshing = app.scan_status && app.state.status == *app.scan_status;
  if (!refreshing) {
    // Why there is no refresh is an outcome too.
    app.state.status = joined_outcomes(summary, app.state.status);
    return;
  }
  show_scan_status(app, summary + " Refreshing…", summary);
}

// Finds or inserts the user row, then inserts the key only when it is absent, so a repeated report
// adds no duplicate.
util::Status mirror_added_key(App& app, const executor::KeyOk& event) {
  const auto key = std::find_if(
      app.state.keyring.begin(), app.state.keyring.end(),
      [&](const store::KeyringKey& candidate) { return candidate.body == event.key_body; });
  // Deleted from the keyring meanwhile: the server has it, the store does not learn it.
  if (key == app.state.keyring.end()) return {};
  // The stored line is built from the keyring entry matched by body.
  const std::string line = executor::key_line_of(*key);
  auto user = store::find_user(app.store, event.server_id, event.account);
  if (!user) return util::fail(user.error());
  std::int64_t user_id = 0;
  if (*user) {
    user_id = **user;
  } else {
    auto inserted = store::insert_user(app.store, event.server_id, event.account);
    if (!inserted) return util::fail(inserted.error());
    user_id = *inserted;
  }
  auto present = store::has_authorized_key(app.store, user_id, event.key_body);
  if (!present) return util::fail(present.error());
  if (*present) return {};
  auto inserted = store::insert_authorized_key(app.store, user_id, event.key_body, line);
  if (!inserted) return util::fail(inserted.error());
  return {};
}

util::Status mirror_removed_key(App& app, const executor::KeyOk& event) {
  auto user = store::find_user(app.store, event.server_id, event.account);
  if (!user) return util::fail(user.error());
  // A user the store never recorded has no stored keys, so there is nothing to remove.
  if (!*user) return {};
  return store::delete_authorized_key(app.store, **user, event.key_body);
}

}  // namespace

// With 3 ok, 1 failed and two refusals whose first reason is "busy", the result is "<kind>: 3 ok,
// 1 failed, 2 refused (busy)."; only the first refusal's reason is shown.
std::string action_summary(const ActionTally& tally) {
  std::string summary = fmt::format("{}: {} ok", executor::action_kind_name(tally.kind), tally.ok);
  if (tally.failed != 0) summary += fmt::format(", {} failed", tally.failed);
  if (!tally.refusals.empty()) {
    summary +=
        fmt::format(", {} refused ({})", tally.refusals.size(), tally.refusals.front().second);
  }
  summary += ".";
  return summary;
}

void ingest_action_done(App& app, IngestBatch& batch, std::uint64_t job,
                        const executor::ActionDone& event) {
  app.state.busy_servers.erase(event.server_id);
  const auto found = app.action_tallies.find(job);
  // A report for a job without a tally only clears the busy mark.
  if (found == app.action_tallies.end()) return;
  ActionTally& tally = found->second;
  // Only the audit the homes view shows fills it: not one replaced by a refresh, nor one whose
  // view was closed.
  const bool shown_audit =
      tally.kind == ActionKind::HomesAudit && app.state.homes && app.homes_job == job;
  if (shown_audit) {
    // Clamped at zero, so an extra report never takes the count below zero.
    app.state.homes->still_reporting =
        std::max<std::int64_t>(app.state.homes->still_reporting - 1, 0);
  }
  if (event.ok) {
    std::optional<std::string> refusal;
    // A delete that ran can still have been refused; userdel's output decides this, and a refusal
    // counts as neither ok nor failed.
    if (tally.kind == ActionKind::AccountDelete) {
      refusal = executor::parse_userdel_refusal(event.out);
    }
    if (refusal) {
      tally.refusals.emplace_back(event.server_id, std::move(*refusal));
    } else {
      if (shown_audit) add_homes_answer(app, event.server_id, event.out);
      if (tally.kind == ActionKind::CollectorDeploy) {
        // A collector deploy records in the store that the server now has the collector.
        note_write(batch, store::set_server_collector(app.store, event.server_id, true));
        batch.changed.insert(event.server_id);
      }
      ++tally.ok;
    }
  } else {
    ++tally.failed;
    // A failed action stores its error as the server's scan error, or an empty string when no
    // error text came.
    note_write(batch,
               store::set_server_scan_error(app.store, event.server_id, event.error.value_or("")));
    batch.changed.insert(event.server_id);
  }
  // One ActionDone per server: with remaining at 3, the third report completes the job.
  tally.remaining = std::max<std::int64_t>(tally.remaining - 1, 0);
  if (tally.remaining == 0) complete_action_job(app, job);
}

void ingest_key_result(App& app, IngestBatch& batch, const executor::KeyOk& event) {
  app.state.busy_servers.erase(event.server_id);
  const util::Status mirrored =
      event.add ? mirror_added_key(app, event) : mirror_removed_key(app, event);
  // Marked changed even when mirroring fails, so the model reads back whatever the store actually
  // holds.
  batch.changed.insert(event.server_id);
  batch.accounts_changed.insert(event.server_id);
  std::string where = event.summary;
  // The hostname is added only while the server is still in the fleet.
  if (const store::Server* server = app.state.fleet_server(event.server_id)) {
    where += " on " + server->ssh_hostname;
  }
  batch.key_changes.push_back(where);
  batch.key_change_servers.insert(event.server_id);
  if (!mirrored) {
    // The server changed; the store could not follow. The next scan brings it in line.
    batch.unrecorded_key_changes.push_back(where);
    batch.unrecorded_servers.insert(event.server_id);
    note_write(batch, mirrored);
    return;
  }
  // The status is set only on success; a failed mirror is reported when the batch ends.
  app.state.status = event.summary;
}

void ingest_key_result(App& app, const executor::KeyRejected& event) {
  app.state.busy_servers.erase(event.server_id);
  app.state.status = "Sudo password rejected — fix it with p.";
}

void ingest_key_result(App& app, const executor::KeyFailed& event) {
  app.state.busy_servers.erase(event.server_id);
  app.state.status = "Failed: " + event.message;
}

void count_ping(App& app, std::uint64_t job, bool reachable) {
  const auto found = app.ping_tallies.find(job);
  if (found == app.ping_tallies.end()) return;
  PingTally& tally = found->second;
  ++(reachable ? tally.reachable : tally.unreachable);
  // Decremented before the test: with remaining at 2, the second report finishes the tally.
  if (--tally.remaining > 0) return;
  // The summary replaces the status only while it still shows this ping's text, so a newer message
  // is kept.
  if (app.state.status == tally.status) {
    app.state.status =
        fmt::format("Ping: {} reachable, {} unreachable.", tally.reachable, tally.unreachable);
  }
  // Once erased, any later reports for this job find no tally and only leave their per-server
  // result.
  app.ping_tallies.erase(found);
}

void ingest_pinged(App& app, std::uint64_t job, const executor::Pinged& event) {
  // Each new result overwrites the server's previous one.
  app.state.ping_results[event.server_id] = model::PingResult{event.reachable, event.millis};
  count_ping(app, job, event.reachable);
}

}  // namespace tarnwick::app
