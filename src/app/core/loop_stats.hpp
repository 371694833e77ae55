#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/error.hpp"

namespace tarnwick::app {

// A debug aid: how long the event loop's iterations keep it from the terminal, the wait for
// input left out. Kept when TARNWICK_LOOP_STATS names a file; written there at exit.
class LoopStats {
 public:
  // Durations of 0 to OPEN_BUCKET - 1 whole milliseconds each count in their own bucket, longer
  // ones in the last.
  static constexpr std::size_t OPEN_BUCKET = 64;

  // `working`: jobs ran or servers were busy when the iteration began, as during a scan.
  void add(std::chrono::steady_clock::duration busy, bool working = false);

  // "iterations N", "max_ms M" (with microseconds), the same for the working iterations
  // ("working_iterations N", "working_max_ms M"), then "<ms> <count>" for every bucket in use
  // (all iterations), the last as ">=64".
  std::string render() const;

 private:
  std::uint64_t iterations_ = 0;
  std::chrono::steady_clock::duration longest_{};
  std::uint64_t working_iterations_ = 0;
  std::chrono::steady_clock::duration longest_working_{};
  std::array<std::uint64_t, OPEN_BUCKET + 1> buckets_{};
};

// The file named by TARNWICK_LOOP_STATS, when it names one.
std::optional<std::filesystem::path> loop_stats_file();

}  // namespace tarnwick::app
