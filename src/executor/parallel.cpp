/*
 * Turns a TARNWICK_PARALLEL value into a worker count: only a whole decimal from 1 to MOST_WORKERS
 * is taken, and any other set value gives DEFAULT_WORKERS marked ignored, which
 * parallel_ignored_note words for the status line.
 */
#include "executor/parallel.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarnwick::executor {

ParallelSetting parse_parallel(const char* value) {
  if (value == nullptr) return {};
  const std::string_view text(value);
  std::size_t workers = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), workers);
  // "8x" fails the end check, while "0" and "65" fail the range; all three give 8 workers with
  // ignored set.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || workers < 1 ||
      workers > MOST_WORKERS) {
    return {DEFAULT_WORKERS, true};
  }
  return {workers, false};
}

ParallelSetting parallel_from_environment() {
  return parse_parallel(std::getenv(PARALLEL_VARIABLE));
}

std::string parallel_ignored_note() {
  return std::string(PARALLEL_VARIABLE) + " is not a number from 1 to " +
         std::to_string(MOST_WORKERS) + ": running " + std::to_string(DEFAULT_WORKERS) +
         " at a time.";
}

}  // namespace tarnwick::executor
