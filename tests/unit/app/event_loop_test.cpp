#include "app/core/event_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;

// Results wake the loop themselves; it wakes on its own only for the spinner's next step while
// servers are busy, and otherwise to look for outside changes.
TEST(EventWait, UntilTheSpinnersNextStepWhileBusyElseTheIdleWait) {
  const milliseconds step = TICK * static_cast<std::int64_t>(model::SPINNER_TICKS);
  ASSERT_EQ(step, milliseconds(480));
  EXPECT_EQ(event_wait(milliseconds(0), true), step);
  EXPECT_EQ(event_wait(milliseconds(100), true), milliseconds(380));
  EXPECT_EQ(event_wait(std::chrono::microseconds(479'500), true), milliseconds(1));
  EXPECT_EQ(event_wait(milliseconds(480), true), step);
  EXPECT_EQ(event_wait(milliseconds(1000), true), milliseconds(440));
  for (const milliseconds since : {milliseconds(0), milliseconds(100), milliseconds(5000)}) {
    EXPECT_EQ(event_wait(since, false), IDLE_WAIT);
  }
}

}  // namespace
}  // namespace tarnwick::app
