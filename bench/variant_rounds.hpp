#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Named variants of one task, each run once per round. The order turns by one place from round
// to round, so that no variant always runs first, or always right after the same one, while the
// machine's load drifts. Figures are medians with their range.
//
//   TARNWICK_BENCH_ONLY  comma-separated variant names: the others are left out (a long bench
//                        measured in parts)
namespace tarnwick::bench {

class VariantRounds {
 public:
  // `run` prepares what it needs, times only the task, and gives the milliseconds, or nothing
  // when the task failed.
  using Run = std::function<std::optional<double>()>;

  void add(std::string name, Run run) {
    if (chosen(name)) variants_.emplace_back(std::move(name), std::move(run));
  }

  // Runs every variant once; false (and the failed one named) when one failed.
  bool run_round() {
    const std::size_t count = variants_.size();
    for (std::size_t i = 0; i < count; ++i) {
      auto& [name, run] = variants_[(round_ + i) % count];
      const std::optional<double> took = run();
      if (!took) {
        failed_ = name;
        return false;
      }
      times_[name].push_back(*took);
    }
    ++round_;
    return true;
  }

  const std::string& failed() const { return failed_; }

  double median(const std::string& name) const {
    std::vector<double> sorted = times_.at(name);
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }

  // `{name}_ms` (median), `{name}_min_ms` and `{name}_max_ms` for every variant.
  void report(benchmark::State& state) const {
    for (const auto& [name, times] : times_) {
      state.counters[name + "_ms"] = median(name);
      state.counters[name + "_min_ms"] = *std::min_element(times.begin(), times.end());
      state.counters[name + "_max_ms"] = *std::max_element(times.begin(), times.end());
    }
  }

  // Median over median.
  void ratio(benchmark::State& state, const std::string& counter, const std::string& ours,
             const std::string& theirs) const {
    if (times_.contains(ours) && times_.contains(theirs)) {
      state.counters[counter] = median(ours) / median(theirs);
    }
  }

 private:
  static bool chosen(const std::string& name) {
    const char* only = std::getenv("TARNWICK_BENCH_ONLY");
    if (only == nullptr || *only == '\0') return true;
    const std::string list = std::string(",") + only + ",";
    return list.find("," + name + ",") != std::string::npos;
  }

  std::vector<std::pair<std::string, Run>> variants_;
  std::map<std::string, std::vector<double>> times_;
  std::size_t round_ = 0;
  std::string failed_;
};

}  // namespace tarnwick::bench
