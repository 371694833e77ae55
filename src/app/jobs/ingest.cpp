#include "app/jobs/ingest.hpp"

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/audit/audit_trail.hpp"
#include "app/jobs/ingest_results.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "app/key_changes/fill_tally.hpp"
#include "app/key_changes/revoke.hpp"
#include "app/servers/server_info.hpp"
#include "store/store.hpp"

namespace tarnwick::app {
namespace {

// `shown`: the status before the batch; an outcome the batch set is kept beside the drop.
void finish_batch(App& app, IngestBatch& batch, std::size_t gone, const std::string& shown) {
  if (batch.reload || batch.write_failure) reload(app);
  if (batch.refresh_info) refresh_info_pane(app);
  if (gone > 0) {
    const std::string dropped =
        fmt::format("{} result{} dropped — rescan", gone, gone == 1 ? "" : "s");
    app.state.status =
        app.state.status != shown ? joined_outcomes(app.state.status, dropped) : dropped;
  }
  const std::vector<std::string>& unrecorded =
      batch.commit_failed ? batch.key_changes : batch.unrecorded_key_changes;
  std::set<std::int64_t>& stale = app.state.unrecorded_servers;
  if (!batch.write_failure) {
    for (std::int64_t id : batch.scanned) stale.erase(id);
  }
  const std::set<std::int64_t>& unrecorded_servers =
      batch.commit_failed ? batch.key_change_servers : batch.unrecorded_servers;
  stale.insert(unrecorded_servers.begin(), unrecorded_servers.end());
  if (batch.write_failure && unrecorded.empty()) {
    app.state.status = "Failed: " + store_failure(app, *batch.write_failure);
  } else if (batch.write_failure) {
    // The servers hold what the store does not: saying only "Failed" would hide that.
    const std::size_t more = unrecorded.size() - 1;
    app.state.status =
        fmt::format("{}{} but not recorded: {} — rescan when fixed", unrecorded.front(),
                    more == 0 ? std::string() : fmt::format(" (and {} more)", more),
                    store_failure(app, *batch.write_failure));
  }
  batch = IngestBatch{};
}

// The server a result is about, where it has one. Action results are not among them: their
// tally counts every server the action reached, also one deleted since.
std::optional<std::int64_t> reported_server(const executor::JobEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<std::int64_t> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, executor::Scanned> ||
                      std::is_same_v<E, executor::ScanFailed> ||
                      std::is_same_v<E, executor::KeyOk> ||
                      std::is_same_v<E, executor::KeyFailed> ||
                      std::is_same_v<E, executor::KeyRejected> ||
                      std::is_same_v<E, executor::Pinged>) {
          return e.server_id;
        } else {
          return std::nullopt;
        }
      },
      event);
}

}  // namespace

void note_write(IngestBatch& batch, const util::Status& written) {
  if (!written && !batch.write_failure) batch.write_failure = written.error();
}

std::optional<std::string> apply_reports(App& app, std::vector<executor::JobReport> reports) {
  if (reports.empty()) return std::nullopt;
  // Told whatever becomes of the results: a change was made even when its result is dropped.
  const std::vector<audit::Entry> outcomes = take_outcomes(app, reports);
  IngestBatch batch;
  std::size_t gone = 0;
  const std::string shown = app.state.status;
  // One transaction for the batch: one commit, one sync of the file, however many servers
  // reported. A server's accounts and history are savepoints inside it.
  auto transaction = store::Transaction::begin(app.store);
  if (!transaction) batch.write_failure = transaction.error();
  const std::uint64_t generation = app.jobs.generation();
  for (executor::JobReport& report : reports) {
    if (report.tag.generation != generation) {
      ++app.dropped_events;
      continue;
    }
    // Another program deleted the server while its job ran.
    if (const auto server = reported_server(report.event);
        server && app.state.fleet_server(*server) == nullptr) {
      app.state.busy_servers.erase(*server);
      if (const auto* ping = std::get_if<executor::Pinged>(&report.event)) {
        count_ping(app, report.tag.job, ping->reachable);
      }
      drop_fill_result(app, report.tag.job);
      ++app.results_of_gone_servers;
      ++gone;
      note_revoke_result(app, report.event);
      continue;
    }
    const std::uint64_t job = report.tag.job;
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, executor::Scanned>) {
            ingest_scanned(app, batch, e);
          } else if constexpr (std::is_same_v<E, executor::ScanFailed>) {
            ingest_scan_failed(app, batch, e);
          } else if constexpr (std::is_same_v<E, executor::ScanProgress>) {
            ingest_scan_progress(app, job, e);
          } else if constexpr (std::is_same_v<E, executor::ScanFinished>) {
            ingest_scan_finished(app, job);
          } else if constexpr (std::is_same_v<E, executor::ActionDone>) {
            ingest_action_done(app, batch, job, e);
          } else if constexpr (std::is_same_v<E, executor::KeyOk>) {
            ingest_key_result(app, batch, e);
            count_fill_result(app, job, true);
          } else if constexpr (std::is_same_v<E, executor::Pinged>) {
            ingest_pinged(app, job, e);
          } else {
            ingest_key_result(app, e);
            count_fill_result(app, job, false);
          }
        },
        report.event);
    note_revoke_result(app, report.event);
  }
  if (transaction && !batch.write_failure && !batch.reload) {
    // Read while the batch's writes are visible to this connection alone.
    if (auto refreshed =
            model::refresh_servers(app.state, app.store, batch.changed, batch.accounts_changed);
        !refreshed) {
      batch.reload = true;
    }
  }
  if (transaction) {
    if (auto committed = transaction->commit(); !committed) {
      // Everything of the batch is lost; the reload shows the store as it is.
      if (!batch.write_failure) batch.write_failure = committed.error();
      batch.commit_failed = true;
      batch.reload = true;
    }
  }
  std::optional<std::string> failure;
  if (batch.write_failure) failure = store_failure(app, *batch.write_failure);
  finish_batch(app, batch, gone, shown);
  if (const std::string unwritten = write_outcomes(app, outcomes); !unwritten.empty()) {
    app.state.status = joined_outcomes(app.state.status, unwritten);
  }
  return failure;
}

}  // namespace tarnwick::app
