#include <gtest/gtest.h>

#include "fleet/fleet.hpp"

int main(int argc, char** argv) {
  // Before gtest or anything else starts a thread.
  tarnwick::fleet::prepare_process();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
