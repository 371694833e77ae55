#pragma once

#include <cstddef>
#include <string>

namespace tarnwick::executor {

// How many ssh (or ping) processes one scan, action or ping job runs at once, unless
// TARNWICK_PARALLEL says otherwise.
inline constexpr std::size_t DEFAULT_WORKERS = 8;
inline constexpr std::size_t MOST_WORKERS = 64;
inline constexpr const char* PARALLEL_VARIABLE = "TARNWICK_PARALLEL";

struct ParallelSetting {
  std::size_t workers = DEFAULT_WORKERS;
  // The variable was set but is not a whole number from 1 to MOST_WORKERS.
  bool ignored = false;
};

// The setting for a value of TARNWICK_PARALLEL; nullptr when it is unset.
ParallelSetting parse_parallel(const char* value);

// The setting from this process's environment.
ParallelSetting parallel_from_environment();

// What the status line says about an ignored setting.
std::string parallel_ignored_note();

}  // namespace tarnwick::executor
