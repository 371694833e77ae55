/*
 * Turns per-server daily security samples into the heatmap state and answers day and subject
 * lookups from it. build_heatmap sorts the samples by server and day, keeps one sample per pair,
 * and precomputes totals for the window of days ending today. The lookups find a server's samples
 * by binary search, so they depend on that sort. day_totals reads a precomputed slot inside the
 * window and recounts from the samples outside it.
 */
#include "model/heatmap.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tarnwick::model {
namespace {

bool by_server_and_day(const HeatmapSample& a, const HeatmapSample& b) {
  return std::tie(a.server_id, a.day) < std::tie(b.server_id, b.day);
}

// The samples of one server, in day order.
std::pair<std::vector<HeatmapSample>::const_iterator, std::vector<HeatmapSample>::const_iterator>
samples_of(const HeatmapState& heatmap, std::int64_t server_id) {
  // Two binary searches over the sorted samples bound the run whose server_id equals the id; an id
  // with no samples gives an empty range.
  const auto first = std::lower_bound(
      heatmap.samples.begin(), heatmap.samples.end(), server_id,
      [](const HeatmapSample& sample, std::int64_t id) { return sample.server_id < id; });
  const auto last = std::upper_bound(
      first, heatmap.samples.end(), server_id,
      [](std::int64_t id, const HeatmapSample& sample) { return id < sample.server_id; });
  return {first, last};
}

void count(DayTotals& totals, std::int64_t security) {
  ++totals.reporting;
  if (security > 0) ++totals.behind;
  // An imported file may hold any count: the sum stops at the limit instead of overflowing.
  if (__builtin_add_overflow(totals.pending, security, &totals.pending)) {
    // Saturates in the direction of the sample that overflowed: a positive count pins pending at
    // the maximum, a negative one at the minimum.
    totals.pending = security > 0 ? std::numeric_limits<std::int64_t>::max()
                                  : std::numeric_limits<std::int64_t>::min();
  }
}

}  // namespace

HeatmapState build_heatmap(std::vector<std::pair<std::int64_t, std::string>> subjects,
                           std::vector<HeatmapSample> samples, std::int64_t today) {
  HeatmapState heatmap;
  heatmap.subjects = std::move(subjects);
  heatmap.today = today;
  heatmap.selected = today;
  // Stable, so that among samples of the same server and day the last one read comes last.
  // The store reads them in this order already.
  if (!std::is_sorted(samples.begin(), samples.end(), by_server_and_day)) {
    std::stable_sort(samples.begin(), samples.end(), by_server_and_day);
  }
  auto kept = samples.begin();
  for (auto it = samples.begin(); it != samples.end(); ++it) {
    const auto next = std::next(it);
    // Of a run with the same server and day, only its last sample, the latest read, is kept:
    // samples (1,5,a), (1,5,b), (1,6,c) keep b and c.
    if (next != samples.end() && next->server_id == it->server_id && next->day == it->day) continue;
    *kept++ = *it;
  }
  samples.erase(kept, samples.end());
  heatmap.samples = std::move(samples);

  const std::int64_t first_day = today - HEATMAP_REACH;
  // One slot per day from today - 370 through today, 371 in all, with slot 0 being first_day.
  heatmap.totals.assign(static_cast<std::size_t>(HEATMAP_REACH + 1), DayTotals{});
  // Only listed subjects are counted; samples of other servers stay in samples but add to no
  // total.
  for (const auto& [server_id, host] : heatmap.subjects) {
    const auto [first, last] = samples_of(heatmap, server_id);
    for (auto it = first; it != last; ++it) {
      if (it->day < first_day || it->day > today) continue;
      count(heatmap.totals[static_cast<std::size_t>(it->day - first_day)], it->security);
    }
  }
  return heatmap;
}

DayTotals day_totals(const HeatmapState& heatmap, std::int64_t day) {
  const std::int64_t first_day = heatmap.today - HEATMAP_REACH;
  // The size check keeps the index inside totals even when it holds fewer slots than the window.
  if (day >= first_day && day <= heatmap.today &&
      static_cast<std::size_t>(day - first_day) < heatmap.totals.size()) {
    return heatmap.totals[static_cast<std::size_t>(day - first_day)];
  }
  // Outside the window, each subject costs one binary search for that day's sample.
  DayTotals totals;
  for (const auto& [server_id, host] : heatmap.subjects) {
    const auto [first, last] = samples_of(heatmap, server_id);
    const auto found = std::lower_bound(
        first, last, day,
        [](const HeatmapSample& sample, std::int64_t d) { return sample.day < d; });
    if (found != last && found->day == day) count(totals, found->security);
  }
  return totals;
}

std::optional<std::int64_t> subject_security(const HeatmapState& heatmap, std::size_t subject,
                                             std::int64_t day) {
  // subject is a position in subjects, not a server id.
  if (subject >= heatmap.subjects.size()) return std::nullopt;
  const auto [first, last] = samples_of(heatmap, heatmap.subjects[subject].first);
  const auto found = std::lower_bound(
      first, last, day, [](const HeatmapSample& sample, std::int64_t d) { return sample.day < d; });
  if (found == last || found->day != day) return std::nullopt;
  return found->security;
}

}  // namespace tarnwick::model
