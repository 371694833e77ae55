#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/view_state.hpp"

namespace tarnwick::model {

// The selection goes back at most this many days from today; the grid's first column never
// starts earlier.
inline constexpr std::int64_t HEATMAP_REACH = 370;

// The heatmap data for these subjects from the samples in the order they were read (a later
// sample of the same server and day replaces an earlier one), as of `today`; the subject is
// the whole tab and the selection today.
HeatmapState build_heatmap(std::vector<std::pair<std::int64_t, std::string>> subjects,
                           std::vector<HeatmapSample> samples, std::int64_t today);

// The whole tab's totals for the day: only subjects count.
DayTotals day_totals(const HeatmapState& heatmap, std::int64_t day);

// The security count the subject reported that day; nothing without a sample or subject.
std::optional<std::int64_t> subject_security(const HeatmapState& heatmap, std::size_t subject,
                                             std::int64_t day);

}  // namespace tarnwick::model
