/*
 * Tracks fill-downs: track_fill maps each key job to a fill-down numbered by its first job, and
 * each result, dropped result or cancellation takes its job out and lowers the remaining count.
 * When remaining reaches zero, the summary replaces the status and the tally is removed.
 */
#include "app/key_changes/fill_tally.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

namespace tarnwick::app {
namespace {

void finish_if_done(App& app, std::uint64_t fill) {
  const auto found = app.fill_tallies.find(fill);
  if (found == app.fill_tallies.end() || found->second.remaining > 0) return;
  const FillTally& tally = found->second;
  // Example: 3 ok and 2 failed show "Fill-down: 3 ok, 2 failed (see the list)"; if every result
  // was dropped, the status stays but the tally is still removed.
  if (tally.ok + tally.failed > 0) {
    app.state.status = tally.failed == 0 ? fmt::format("Fill-down: {} ok", tally.ok)
                                         : fmt::format("Fill-down: {} ok, {} failed (see the list)",
                                                       tally.ok, tally.failed);
  }
  app.fill_tallies.erase(found);
}

// Takes the job out of its fill-down's count; the fill-down's number, if it had one.
std::optional<std::uint64_t> take_job(App& app, std::uint64_t job) {
  const auto found = app.fill_of_key_job.find(job);
  if (found == app.fill_of_key_job.end()) return std::nullopt;
  const std::uint64_t fill = found->second;
  app.fill_of_key_job.erase(found);
  if (const auto tally = app.fill_tallies.find(fill); tally != app.fill_tallies.end()) {
    // Clamped so an extra decrement stays at zero instead of wrapping around.
    tally->second.remaining = std::max<std::size_t>(tally->second.remaining, 1) - 1;
  }
  return fill;
}

}  // namespace

void track_fill(App& app, const std::vector<std::uint64_t>& jobs) {
  if (jobs.empty()) return;
  // Numbered by its first job: unique while any of its jobs is.
  const std::uint64_t fill = jobs.front();
  // A fill-down reusing the same number replaces the earlier tally.
  app.fill_tallies[fill] = FillTally{jobs.size(), 0, 0};
  for (const std::uint64_t job : jobs) app.fill_of_key_job[job] = fill;
}

void count_fill_result(App& app, std::uint64_t job, bool ok) {
  const std::optional<std::uint64_t> fill = take_job(app, job);
  if (!fill) return;
  if (const auto tally = app.fill_tallies.find(*fill); tally != app.fill_tallies.end()) {
    // A job whose tally is gone is still taken out of the job map, but is counted nowhere.
    ++(ok ? tally->second.ok : tally->second.failed);
  }
  finish_if_done(app, *fill);
}

void drop_fill_result(App& app, std::uint64_t job) {
  if (const std::optional<std::uint64_t> fill = take_job(app, job)) finish_if_done(app, *fill);
}

void forget_cancelled_fill_jobs(App& app, const std::vector<std::uint64_t>& jobs) {
  for (const std::uint64_t job : jobs) drop_fill_result(app, job);
}

}  // namespace tarnwick::app
