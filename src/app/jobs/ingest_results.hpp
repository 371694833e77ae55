#pragma once

#include <cstdint>
#include <string>

#include "app/core/app.hpp"
#include "app/jobs/ingest.hpp"
#include "executor/jobs.hpp"

// The results of action, key and ping jobs.
namespace tarnwick::app {

// Counts the result into its own job's tally; the job's summary comes with its last result.
void ingest_action_done(App& app, IngestBatch& batch, std::uint64_t job,
                        const executor::ActionDone& event);
void ingest_key_result(App& app, IngestBatch& batch, const executor::KeyOk& event);
void ingest_key_result(App& app, const executor::KeyRejected& event);
void ingest_key_result(App& app, const executor::KeyFailed& event);
// Keeps the answer; the job's last answer replaces its "Pinging…" text, if still shown, with
// how many answered.
void ingest_pinged(App& app, std::uint64_t job, const executor::Pinged& event);
// An answer about a server deleted meanwhile: only counted towards its job's end.
void count_ping(App& app, std::uint64_t job, bool reachable);

// The summary of the action tally: "Reboot: 3 ok.", "Account delete: 1 ok, 1 failed, 2 refused
// (still has authorized keys).".
std::string action_summary(const ActionTally& tally);

}  // namespace tarnwick::app
