#pragma once

#include <cstdint>
#include <vector>

#include "app/core/app.hpp"

// A fill-down's results are shown one by one as they arrive; after the last one, one line sums
// them up: "Fill-down: 3 ok, 2 failed (see the list)".
namespace tarnwick::app {

// The key jobs one fill-down queued.
void track_fill(App& app, const std::vector<std::uint64_t>& jobs);

// A key job's result arrived (`ok` when the server confirmed the change).
void count_fill_result(App& app, std::uint64_t job, bool ok);

// A result that had nowhere to go (its server was deleted meanwhile) counts neither way.
void drop_fill_result(App& app, std::uint64_t job);

// Cancelled key jobs send no result: a fill-down waits for them no longer.
void forget_cancelled_fill_jobs(App& app, const std::vector<std::uint64_t>& jobs);

}  // namespace tarnwick::app
