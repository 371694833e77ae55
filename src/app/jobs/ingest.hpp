#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/supervisor.hpp"
#include "store/records.hpp"

// Applying job results on the event loop's thread. Nothing is drawn between the events of
// one drained batch, so the handlers only note which servers they changed and the batch reads
// those again at its end, inside the transaction that wrote them; status texts and bookkeeping
// are kept per event and per job. A store write that fails is shown as "Failed: …", and a full
// reload then shows what was really stored.
namespace tarnwick::app {

struct IngestBatch {
  // Servers whose stored rows the batch changed.
  std::set<std::int64_t> changed;
  // Those of them whose accounts or keys it may have changed: the model reads them again.
  // The others keep the accounts the model holds.
  std::set<std::int64_t> accounts_changed;
  // The whole fleet is read again instead.
  bool reload = false;
  // A scan of the server shown in the information pane arrived.
  bool refresh_info = false;
  // The first store write of the batch that failed.
  std::optional<util::Error> write_failure;
};

// Keeps the first failed write of the batch, shown when the batch ends.
void note_write(IngestBatch& batch, const util::Status& written);

// The column values a scan report gives.
struct ScanColumns {
  store::SystemFacts facts;
  // Present when the report has a non-empty "updates" fact (a full scan with apt-get).
  struct Updates {
    std::int64_t updates = 0;
    std::int64_t security_updates = 0;
    std::optional<std::string> last_update;
  };
  std::optional<Updates> updates;
  // Present when the report has a non-empty "collector" fact.
  std::optional<bool> collector_ok;
};
ScanColumns scan_columns(const executor::ScanReport& report);

void ingest_scanned(App& app, IngestBatch& batch, const executor::Scanned& event);
void ingest_scan_failed(App& app, IngestBatch& batch, const executor::ScanFailed& event);
// A scan job of `total` servers has started: its progress counts into the shown one.
void note_scan_started(App& app, std::uint64_t job, std::size_t total);
// Keeps the largest count seen for the same job: progress never steps back.
void ingest_scan_progress(App& app, std::uint64_t job, const executor::ScanProgress& event);
// Once the last scan in flight has finished, "Scan complete." replaces the status a light scan
// showed when it started, if that is still shown.
void ingest_scan_finished(App& app, std::uint64_t job);

// Counts the result into its own job's tally; the job's summary comes with its last result.
void ingest_action_done(App& app, IngestBatch& batch, std::uint64_t job,
                        const executor::ActionDone& event);
void ingest_key_result(App& app, IngestBatch& batch, const executor::KeyOk& event);
void ingest_key_result(App& app, const executor::KeyRejected& event);
void ingest_key_result(App& app, const executor::KeyFailed& event);
void ingest_pinged(App& app, const executor::Pinged& event);

// The summary of the action tally: "Reboot: 3 ok.", "Account delete: 1 ok, 1 failed, 2 refused
// (still has authorized keys).".
std::string action_summary(const ActionTally& tally);

// Reloads the whole fleet when the batch asked for it or a write failed, then rebuilds the
// information pane when a scan of its server arrived.
void finish_batch(App& app, IngestBatch& batch);

// Applies the reports in order in one store transaction, reads the servers they changed into
// the model before committing it, then finishes the batch. Reports of jobs started in an
// earlier generation are dropped and counted.
void apply_reports(App& app, std::vector<executor::JobReport> reports);

}  // namespace tarnwick::app
