#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/app.hpp"
#include "app/jobs/ingest.hpp"
#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "store/records.hpp"

// The results of scans: a server's accounts, keys and facts into the store, and the progress
// of the scans in flight.
namespace tarnwick::app {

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
// Once the last scan in flight has finished, "Scan complete." replaces the status a scan showed
// when it started, if that is still shown.
void ingest_scan_finished(App& app, std::uint64_t job);

// Shows the text of a scan just started, which the scan's outcome replaces when it ends.
// `follows`: an earlier outcome the scan's own is joined to (an account change's summary).
void show_scan_status(App& app, std::string status, std::optional<std::string> follows = {});

}  // namespace tarnwick::app
