/*
 * Collects timing of the event loop's iterations into counts, two maxima and a histogram of whole
 * milliseconds, and renders them as text lines. add is called once per iteration and render once
 * at the end; loop_stats_file reads from the environment where that text goes.
 */
#include "app/core/loop_stats.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tarnwick::app {

namespace {

// Whole milliseconds, then a three-digit microsecond fraction: 1234567 µs gives "1234.567".
std::string milliseconds(std::chrono::steady_clock::duration duration) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  return fmt::format("{}.{:03}", micros / 1000, micros % 1000);
}

}  // namespace

void LoopStats::add(std::chrono::steady_clock::duration busy, bool working) {
  ++iterations_;
  longest_ = std::max(longest_, busy);
  if (working) {
    ++working_iterations_;
    longest_working_ = std::max(longest_working_, busy);
  }
  // The cast truncates, so 12.9 ms counts in bucket 12; a negative duration goes to bucket 0 and
  // 200 ms goes to bucket OPEN_BUCKET.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(busy).count();
  buckets_[std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(ms, 0)),
                                 OPEN_BUCKET)] += 1;
}

std::string LoopStats::render() const {
  std::string out = fmt::format(
      "iterations {}\nmax_ms {}\nworking_iterations {}\nworking_max_ms {}\n", iterations_,
      milliseconds(longest_), working_iterations_, milliseconds(longest_working_));
  for (std::size_t ms = 0; ms < buckets_.size(); ++ms) {
    if (buckets_[ms] == 0) continue;
    // Only the last bucket holds every longer duration, hence the ">=" prefix.
    if (ms == OPEN_BUCKET) {
      out += fmt::format(">={} {}\n", ms, buckets_[ms]);
    } else {
      out += fmt::format("{} {}\n", ms, buckets_[ms]);
    }
  }
  return out;
}

std::optional<std::filesystem::path> loop_stats_file() {
  const char* path = std::getenv("TARNWICK_LOOP_STATS");
  // An unset or empty variable both mean no stats are kept.
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace tarnwick::app
