#include "app/loop_stats.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::app {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(LoopStats, CountsWholeMillisecondsAndKeepsTheLongest) {
  LoopStats stats;
  EXPECT_EQ(stats.render(), "iterations 0\nmax_ms 0.000\n");
  for (const auto busy :
       {microseconds(300), microseconds(999), microseconds(1000), microseconds(16'500),
        microseconds(63'999), microseconds(64'000), microseconds(2'345'678)}) {
    stats.add(busy);
  }
  EXPECT_EQ(stats.iterations(), 7u);
  EXPECT_EQ(stats.longest(), microseconds(2'345'678));
  EXPECT_EQ(stats.render(), "iterations 7\nmax_ms 2345.678\n0 2\n1 1\n16 1\n63 1\n>=64 2\n");
}

}  // namespace
}  // namespace tarnwick::app
