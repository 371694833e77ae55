#include "executor/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "executor/ssh.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// Without ssh and ping on the search path every run fails to launch: the runners' bookkeeping
// and the failure texts can be checked without any server (the fleet tests use real ones).
namespace tarnwick::executor {
namespace {

class NoPrograms : public ::testing::Test {
 protected:
  testing::TempDir empty_;
  testing::ScopedEnv path_{"PATH", empty_.path().string()};
};

constexpr const char* LAUNCH_FAILURE = "failed to launch ssh: No such file or directory";

TEST_F(NoPrograms, EveryJobReportsTheLaunchFailure) {
  auto run = run_remote({"10.0.0.5", "root", false, std::nullopt, "true\n"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().chain(), LAUNCH_FAILURE);

  const JobEvent scan = run_scan_job({1, "10.0.0.5", "root", false, std::nullopt, false});
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(scan));
  EXPECT_EQ(std::get<ScanFailed>(scan).message, LAUNCH_FAILURE);

  const ActionDone action =
      run_action_job({2, "10.0.0.5", "root", false, std::nullopt, "true\n", ""});
  EXPECT_FALSE(action.ok);
  EXPECT_EQ(action.error, LAUNCH_FAILURE);

  const JobEvent key = run_key_job(
      {3, "10.0.0.5", "deploy", true, util::SecretBytes("pw"), "true\n", "deploy", "AAAA", true});
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(key));
  const auto& failed = std::get<KeyFailed>(key);
  EXPECT_EQ(failed.server_id, 3);
  EXPECT_EQ(failed.account, "deploy");
  EXPECT_EQ(failed.key_body, "AAAA");
  EXPECT_TRUE(failed.add);
  EXPECT_EQ(failed.message, LAUNCH_FAILURE);

  const Pinged ping = run_ping_job({4, "127.0.0.1"});
  EXPECT_EQ(ping.server_id, 4);
  EXPECT_FALSE(ping.reachable);
}

}  // namespace
}  // namespace tarnwick::executor
