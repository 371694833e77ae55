// The shared connections runs leave open are stopped on request, without cutting short a run
// that still uses one.
#include "executor/shared_connections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "executor/ssh.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"

namespace tarnwick::fleet {
namespace {

using namespace std::chrono_literals;

class SharedConnections : public FleetTest {};

TEST_F(SharedConnections, StoppedAfterUseWhileARunningSessionFinishes) {
  Fleet fleet(2);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    auto run = executor::run_remote(command_for(fleet[i], "echo TARNWICK_DONE\n"));
    ASSERT_TRUE(run) << run.error().chain();
    ASSERT_TRUE(shared_connection_open(fleet[i])) << i;
  }
  const std::vector<executor::SharedConnection> noted = executor::shared_connections();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_NE(std::find(noted.begin(), noted.end(),
                        executor::SharedConnection{fleet[i].address(), "root"}),
              noted.end())
        << i;
  }

  // A run in progress over srv-a's connection, as another instance's could be: stopped once
  // its script is under way.
  auto running = std::async(std::launch::async, [&] {
    return executor::run_remote(
        command_for(fleet[0], "touch /tmp/session-started\nsleep 2\necho TARNWICK_DONE\n"));
  });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (fleet[0].run("test -e /tmp/session-started && echo started || true").empty() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  executor::stop_shared_connections();
  auto finished = running.get();
  ASSERT_TRUE(finished) << finished.error().chain();
  EXPECT_EQ(finished->out, "TARNWICK_DONE\n");

  for (std::size_t i = 0; i < fleet.size(); ++i)
    EXPECT_FALSE(shared_connection_open(fleet[i])) << i;
  EXPECT_TRUE(executor::shared_connections().empty());
}

}  // namespace
}  // namespace tarnwick::fleet
