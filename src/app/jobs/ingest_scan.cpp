/*
 * Turns scan results into store writes and app state, and keeps the progress shown for scans in
 * flight. A finished scan's report is split into column values by scan_columns, then
 * ingest_scanned writes the facts, updates, collector flag, accounts and history, noting each
 * failing write in the batch and marking the server changed; a failed scan stores its message as
 * the scan error instead. Progress is kept per job in app.scans and summed for display, so each
 * job goes through note_scan_started, any number of ingest_scan_progress calls and then
 * ingest_scan_finished. The last scan to finish replaces the status that show_scan_status set, but
 * only if that text is still shown.
 */
#include "app/jobs/ingest_scan.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/ingest.hpp"
#include "store/key_body.hpp"
#include "store/queries.hpp"
#include "util/text.hpp"

namespace tarnwick::app {
namespace {

// Linear search in which the first fact with this name wins; a missing fact gives null, which lets
// callers tell an absent fact from an empty one.
const std::string* fact(const executor::ScanReport& report, std::string_view key) {
  for (const auto& [name, value] : report.facts) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Copies the fact untrimmed; an absent fact gives nullopt.
std::optional<std::string> fact_text(const executor::ScanReport& report, std::string_view key) {
  const std::string* value = fact(report, key);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

// Trims before parsing, so " 12 " gives 12; an absent or unparsable value such as "abc" gives 0.
std::int64_t fact_int(const std::string* value) {
  if (value == nullptr) return 0;
  return executor::parse_int64(util::trim(*value)).value_or(0);
}

// Each key keeps both its extracted body, used to compare keys, and the line exactly as reported.
std::vector<store::ScannedAccount> scanned_accounts(const executor::ScanReport& report) {
  std::vector<store::ScannedAccount> accounts;
  accounts.reserve(report.users.size());
  for (const executor::ReportedUser& user : report.users) {
    store::ScannedAccount account{user.name, {}};
    account.keys.reserve(user.key_lines.size());
    for (const std::string& line : user.key_lines) {
      account.keys.push_back({store::key_body_of(line), line});
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::vector<store::HistorySample> history_samples(std::int64_t server_id,
                                                  const executor::ScanReport& report) {
  std::vector<store::HistorySample> samples;
  samples.reserve(report.history.size());
  // One sample per history row, tagged with this server's id and otherwise passed through
  // unchanged.
  for (const executor::HistoryRow& row : report.history) {
    samples.push_back({server_id, row.date, row.security, row.updates, row.reboot});
  }
  return samples;
}

}  // namespace

ScanColumns scan_columns(const executor::ScanReport& report) {
  ScanColumns columns;
  columns.facts.os_name = fact_text(report, "os_name");
  columns.facts.os_version = fact_text(report, "os_version");
  columns.facts.kernel = fact_text(report, "kernel");
  columns.facts.arch = fact_text(report, "arch");
  // "1" gives true and any other non-empty value false; an empty or absent fact leaves reboot
  // unset. The collector fact below follows the same rule.
  if (const std::string* reboot = fact(report, "reboot"); reboot != nullptr && !reboot->empty()) {
    columns.facts.reboot = *reboot == "1";
  }
  // Example: updates "5" with no "security" fact gives 5 updates and 0 security updates;
  // last_update is kept only when it is non-blank after trimming.
  if (const std::string* updates = fact(report, "updates");
      updates != nullptr && !updates->empty()) {
    ScanColumns::Updates values;
    values.updates = fact_int(updates);
    values.security_updates = fact_int(fact(report, "security"));
    if (const std::string* last = fact(report, "last_update")) {
      const std::string_view trimmed = util::trim(*last);
      if (!trimmed.empty()) values.last_update = std::string(trimmed);
    }
    columns.updates = std::move(values);
  }
  if (const std::string* collector = fact(report, "collector");
      collector != nullptr && !collector->empty()) {
    columns.collector_ok = *collector == "1";
  }
  return columns;
}

void ingest_scanned(App& app, IngestBatch& batch, const executor::Scanned& event) {
  const std::int64_t id = event.server_id;
  // The server is freed unconditionally, since no failing write below returns early.
  app.state.busy_servers.erase(id);
  batch.scanned.insert(id);
  const ScanColumns columns = scan_columns(event.report);
  // The accounts and the history are each replaced completely or not at all; any other
  // failing statement only loses itself.
  note_write(batch, store::set_server_scan_error(app.store, id, std::nullopt));
  note_write(batch, store::set_server_facts(app.store, id, columns.facts));
  if (columns.updates) {
    note_write(batch, store::set_server_updates(app.store, id, columns.updates->updates,
                                                columns.updates->security_updates,
                                                columns.updates->last_update));
  }
  if (columns.collector_ok) {
    note_write(batch, store::set_server_collector(app.store, id, *columns.collector_ok));
  }
  const std::vector<std::string>& unreadable = event.report.unreadable;
  // The unreadable names are passed as views into event.report, which outlives this call.
  const auto replaced =
      store::replace_accounts(app.store, id, scanned_accounts(event.report),
                              std::vector<std::string_view>(unreadable.begin(), unreadable.end()));
  if (!replaced) note_write(batch, util::fail(replaced.error()));
  // The accounts count as changed both when the store reports a change and when the replace
  // failed; only a successful replace reporting no change leaves them out.
  if (!replaced || *replaced) batch.accounts_changed.insert(id);
  // The set of unreadable accounts for this server is replaced or dropped as a whole on each scan.
  if (unreadable.empty()) {
    app.state.unreadable_accounts.erase(id);
  } else {
    app.state.unreadable_accounts[id] = std::set<std::string>(unreadable.begin(), unreadable.end());
  }
  // Sums over every scan until ingest_scan_finished shows the total and resets it.
  app.unreadable_in_scans += unreadable.size();
  if (!event.report.history.empty()) {
    note_write(batch, store::upsert_history_samples(app.store, history_samples(id, event.report)));
  }
  batch.changed.insert(id);
  // The info panel is refreshed only when it shows this server.
  if (app.state.info() && app.state.info()->server_id == id) batch.refresh_info = true;
}

void ingest_scan_failed(App& app, IngestBatch& batch, const executor::ScanFailed& event) {
  app.state.busy_servers.erase(event.server_id);
  note_write(batch, store::set_server_scan_error(app.store, event.server_id, event.message));
  batch.changed.insert(event.server_id);
  const std::string failed = "Scan failed on one or more servers (see the list).";
  // The failure text is shown at once; since the status then no longer equals scan_status,
  // ingest_scan_finished will not overwrite it with "Scan complete.".
  app.state.status = app.scan_follows ? joined_outcomes(*app.scan_follows, failed) : failed;
}

namespace {

// The progress shown: every scan in flight counted together.
void show_scan_progress(App& app) {
  // With no scan in flight the progress display is hidden rather than shown as 0 of 0.
  if (app.scans.empty()) {
    app.state.scan_progress.reset();
    return;
  }
  model::ScanProgress shown;
  // Example: one job at 2 of 5 and another at 1 of 3 show as 3 of 8.
  for (const auto& [job, progress] : app.scans) {
    shown.done += progress.done;
    shown.total += progress.total;
  }
  app.state.scan_progress = shown;
}

}  // namespace

void note_scan_started(App& app, std::uint64_t job, std::size_t total) {
  // Noting a job number that is already present restarts its counts at zero.
  app.scans[job] = model::ScanProgress{0, total};
  show_scan_progress(app);
}

void ingest_scan_progress(App& app, std::uint64_t job, const executor::ScanProgress& event) {
  // operator[] adds an entry for a job that was never noted, so such a job's progress still shows.
  model::ScanProgress& progress = app.scans[job];
  progress.total = event.total;
  // Workers count a finished server and then send, so two counts can cross on the way.
  progress.done = std::max(progress.done, event.done);
  show_scan_progress(app);
}

void ingest_scan_finished(App& app, std::uint64_t job) {
  app.scans.erase(job);
  show_scan_progress(app);
  // While other scans still run, the status and the unreadable count stay as they are.
  if (!app.scans.empty()) return;
  // The status is replaced only if it is still the text show_scan_status set; any text shown
  // since, such as a scan failure, stays.
  if (app.scan_status && app.state.status == *app.scan_status) {
    std::string done = "Scan complete.";
    if (app.unreadable_in_scans > 0) {
      done += fmt::format(" {} account(s) could not be read: their keys are unknown (?).",
                          app.unreadable_in_scans);
    }
    app.state.status = app.scan_follows ? joined_outcomes(*app.scan_follows, done) : done;
  }
  // Reset whether or not the status was replaced, so the next scan starts with a fresh count.
  app.scan_status.reset();
  app.scan_follows.reset();
  app.unreadable_in_scans = 0;
}

void show_scan_status(App& app, std::string status, std::optional<std::string> follows) {
  app.state.status = std::move(status);
  // A copy of the shown text, which ingest_scan_finished compares against the status later.
  app.scan_status = app.state.status;
  app.scan_follows = std::move(follows);
}

}  // namespace tarnwick::app
