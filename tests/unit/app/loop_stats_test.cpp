#include "app/core/loop_stats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace tarnwick::app {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(LoopStats, CountsWholeMillisecondsAndKeepsTheLongest) {
  LoopStats stats;
  EXPECT_EQ(stats.render(),
            "iterations 0\nmax_ms 0.000\nworking_iterations 0\nworking_max_ms 0.000\n");
  // The longest two were working: jobs ran when they began.
  for (const auto& [busy, working] : {std::pair{microseconds(300), false},
                                      {microseconds(999), false},
                                      {microseconds(1000), false},
                                      {microseconds(16'500), true},
                                      {microseconds(63'999), false},
                                      {microseconds(64'000), true},
                                      {microseconds(2'345'678), false}}) {
    stats.add(busy, working);
  }
  EXPECT_EQ(stats.render(),
            "iterations 7\nmax_ms 2345.678\nworking_iterations 2\nworking_max_ms 64.000\n"
            "0 2\n1 1\n16 1\n63 1\n>=64 2\n");
}

}  // namespace
}  // namespace tarnwick::app
