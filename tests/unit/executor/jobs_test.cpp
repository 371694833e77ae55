/*
 * Tests the job runners without any server. With PATH pointing at an empty folder, ssh cannot
 * launch: run_remote and the scan, action and key jobs all report the same launch failure text,
 * and ping reports the server unreachable. With PATH pointing at ssh and ping scripts that only
 * sleep, a stop token or a one-second deadline ends each kind of job with "stopped" or a timeout
 * text. deadline_of gives a job's own deadline when it has one, otherwise its kind's default.
 */
#include "executor/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "executor/ssh.hpp"
#include "support/children.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// Without ssh and ping on the search path every run fails to launch: the runners' bookkeeping
// and the failure texts can be checked without any server (the fleet tests use real ones).
namespace tarnwick::executor {
namespace {

// empty_ is declared before path_, and members initialise in declaration order, so the folder
// exists before PATH is set to it.
class NoPrograms : public ::testing::Test {
 protected:
  testing::TempDir empty_;
  testing::ScopedEnv path_{"PATH", empty_.path().string()};
};

// The same text from every runner shows each passes the launch error on unchanged.
constexpr const char* LAUNCH_FAILURE = "failed to launch ssh: No such file or directory";

TEST_F(NoPrograms, EveryJobReportsTheLaunchFailure) {
  auto run = run_remote({"10.0.0.5", "root", false, std::nullopt, "true\n"});
  ASSERT_FALSE(run);
  // run_remote returns a result whose error is read through chain().
  EXPECT_EQ(run.error().chain(), LAUNCH_FAILURE);

  // A scan's failure comes back as the ScanFailed alternative of JobEvent.
  const JobEvent scan = run_scan_job({{1, "10.0.0.5", "root", {}}, false, {}});
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(scan));
  EXPECT_EQ(std::get<ScanFailed>(scan).message, LAUNCH_FAILURE);

  // An action job returns ActionDone directly, with ok false and the error text.
  const ActionDone action = run_action_job({{2, "10.0.0.5", "root", {}}, "true\n", "", {}});
  EXPECT_FALSE(action.ok);
  EXPECT_EQ(action.error, LAUNCH_FAILURE);

  // Besides the message, the failed key job repeats its server id, account, key body and add flag.
  const JobEvent key = run_key_job({{3, "10.0.0.5", "deploy", {true, util::SecretBytes("pw")}},
                                    "true\n",
                                    "deploy",
                                    "AAAA",
                                    true,
                                    {}});
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(key));
  const auto& failed = std::get<KeyFailed>(key);
  EXPECT_EQ(failed.server_id, 3);
  EXPECT_EQ(failed.account, "deploy");
  EXPECT_EQ(failed.key_body, "AAAA");
  EXPECT_TRUE(failed.add);
  EXPECT_EQ(failed.message, LAUNCH_FAILURE);

  // Ping has no message; a launch failure shows only as not reachable.
  const Pinged ping = run_ping_job({4, "127.0.0.1"});
  EXPECT_EQ(ping.server_id, 4);
  EXPECT_FALSE(ping.reachable);
}

// ssh and ping stand-ins that never answer: only a stop request ends them.
class HangingPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each script execs sleep, so the sleeping process is the launched child itself. owner_all
    // makes the scripts executable.
    for (const char* name : {"ssh", "ping"}) {
      const auto path = dir_ / name;
      testing::write_file(path, "#!/bin/sh\nexec sleep 60\n");
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
  }
  testing::TempDir dir_;
  // The system folders come after dir_, so the scripts' own sh and sleep are still found.
  testing::ScopedEnv path_{"PATH", dir_.path().string() + ":/usr/bin:/bin"};
};

// The stopper thread waits until some child is sleeping, then requests the stop. The 30-second
// bound only limits how long it waits, since the stop is requested either way.
TEST_F(HangingPrograms, StopEndsEveryKindOfJob) {
  std::stop_source source;
  // Stopped once the scan's ssh runs.
  std::jthread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (testing::sleeping_children() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    source.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The scan is the job running when the stop arrives. Its failure text is "stopped".
  const JobEvent scan = run_scan_job({{1, "10.0.0.5", "root", {}}, false, {}}, source.get_token());
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(scan));
  EXPECT_EQ(std::get<ScanFailed>(scan).message, "stopped");

  // Once stopped, later jobs with the same token end right after launch.
  const ActionDone action = run_action_job(
      {{2, "10.0.0.5", "root", {}}, "true\n", "TARNWICK_OK", {}}, source.get_token());
  EXPECT_FALSE(action.ok);
  EXPECT_EQ(action.error, "stopped");
  const JobEvent key = run_key_job(
      {{3, "10.0.0.5", "deploy", {}}, "true\n", "deploy", "AAAA", false, {}}, source.get_token());
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(key));
  EXPECT_EQ(std::get<KeyFailed>(key).message, "stopped");
  const Pinged ping = run_ping_job({4, "127.0.0.1"}, source.get_token());
  EXPECT_FALSE(ping.reachable);
  // The whole run stays well under the scripts' 60-second sleep, so the stop ended them rather
  // than the sleep running out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A job's own deadline ends its run; without one the run gets its kind's.
TEST_F(HangingPrograms, EachJobCarriesItsDeadline) {
  using std::chrono::seconds;
  // Builds a fresh Endpoint for each job.
  const auto nowhere = [] { return Endpoint{1, "10.0.0.5", "root", {}}; };
  // The second field selects the kind: false gives the light scan's default deadline, true the
  // full scan's.
  EXPECT_EQ(deadline_of(ScanJob{nowhere(), false, {}}), LIGHT_SCAN_DEADLINE);
  EXPECT_EQ(deadline_of(ScanJob{nowhere(), true, {}}), FULL_SCAN_DEADLINE);
  // A deadline set on the job overrides its kind's default.
  EXPECT_EQ(deadline_of(ScanJob{nowhere(), true, seconds(7)}), seconds(7));
  EXPECT_EQ(deadline_of(ActionJob{nowhere(), "true\n", "", {}}), ACTION_DEADLINE);
  EXPECT_EQ(deadline_of(ActionJob{nowhere(), "true\n", "", seconds(8)}), seconds(8));
  EXPECT_EQ(deadline_of(KeyJob{nowhere(), "true\n", "deploy", "AAAA", true, {}}), KEY_JOB_DEADLINE);
  EXPECT_EQ(deadline_of(KeyJob{nowhere(), "true\n", "deploy", "AAAA", true, seconds(9)}),
            seconds(9));

  // Each job has a one-second deadline, and none gets a stop token.
  const auto start = std::chrono::steady_clock::now();
  const JobEvent scan = run_scan_job({nowhere(), false, seconds(1)});
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(scan));
  // The text gives the deadline in whole seconds.
  EXPECT_EQ(std::get<ScanFailed>(scan).message, "timed out after 1 s");
  const ActionDone action = run_action_job({nowhere(), "true\n", "TARNWICK_OK", seconds(1)});
  EXPECT_EQ(action.error, "timed out after 1 s");
  const JobEvent key = run_key_job({nowhere(), "true\n", "deploy", "AAAA", true, seconds(1)});
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(key));
  EXPECT_EQ(std::get<KeyFailed>(key).message, "timed out after 1 s");
  // Three one-second timeouts finish far inside the bound, so no job waited for the sleep to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
}

}  // namespace
}  // namespace tarnwick::executor
