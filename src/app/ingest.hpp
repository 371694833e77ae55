#pragma once

#include <vector>

#include "app/state.hpp"
#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "store/records.hpp"

// Applying job results on the event loop's thread. Nothing is drawn between the events of
// one drained batch, so the handlers only note that the fleet must be reloaded and the batch
// reloads it once at its end; status texts and bookkeeping are kept per event. Store errors
// are dropped: the reload shows what was really stored.
namespace tarnwick::app {

struct IngestBatch {
  bool reload = false;
  // A scan of the server shown in the information pane arrived.
  bool refresh_info = false;
};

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

void ingest_scanned(AppState& state, IngestBatch& batch, const executor::Scanned& event);
void ingest_scan_failed(AppState& state, IngestBatch& batch, const executor::ScanFailed& event);
// Keeps the largest count seen for the same total: progress never steps back.
void ingest_scan_progress(AppState& state, const executor::ScanProgress& event);
void ingest_scan_finished(AppState& state);

void ingest_action_done(AppState& state, IngestBatch& batch, const executor::ActionDone& event);
void ingest_key_result(AppState& state, IngestBatch& batch, const executor::KeyOk& event);
void ingest_key_result(AppState& state, const executor::KeyRejected& event);
void ingest_key_result(AppState& state, const executor::KeyFailed& event);
void ingest_pinged(AppState& state, const executor::Pinged& event);

// The summary of the action tally: "Reboot: 3 ok.", "Account delete: 1 ok, 1 failed, 2 refused
// (still has authorized keys).".
std::string action_summary(const ActionTally& tally);

// Reloads the fleet when the batch changed it, then rebuilds the information pane when a scan
// of its server arrived.
void finish_batch(AppState& state, IngestBatch& batch);

// Applies the events in order in one store transaction, then finishes the batch.
void apply_events(AppState& state, std::vector<executor::JobEvent> events);

}  // namespace tarnwick::app
