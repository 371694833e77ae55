#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "executor/supervisor.hpp"
#include "util/error.hpp"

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
  // Key changes made on servers in this batch ("added to alice on web1"), and those of them
  // the store could not record. A failed commit leaves every one unrecorded.
  std::vector<std::string> key_changes;
  std::vector<std::string> unrecorded_key_changes;
  // The servers of those changes, and the servers whose scan the batch stored.
  std::set<std::int64_t> key_change_servers;
  std::set<std::int64_t> unrecorded_servers;
  std::set<std::int64_t> scanned;
  bool commit_failed = false;
};

// Keeps the first failed write of the batch, shown when the batch ends.
void note_write(IngestBatch& batch, const util::Status& written);

// Applies the reports in order in one store transaction, reads the servers they changed into
// the model before committing it, then reloads the whole fleet when the batch asked for it or a
// write failed, and rebuilds the information pane when a scan of its server arrived. Reports of
// jobs started in an earlier generation are dropped and counted. Returns the batch's failed
// write as the status line shows it, for a caller without one; none when all was stored.
std::optional<std::string> apply_reports(App& app, std::vector<executor::JobReport> reports);

}  // namespace tarnwick::app
