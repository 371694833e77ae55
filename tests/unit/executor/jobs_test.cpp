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
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/channel.hpp"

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

std::vector<JobEvent> receive(util::Receiver<JobEvent>& events, std::size_t count) {
  std::vector<JobEvent> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    if (auto event = events.recv_for(std::chrono::milliseconds(100)))
      got.push_back(std::move(*event));
  }
  return got;
}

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

TEST_F(NoPrograms, ScanRunnerCountsEveryServerAndFinishesOnce) {
  auto [sender, receiver] = util::make_channel<JobEvent>();
  std::vector<ScanJob> jobs;
  for (int i = 0; i < 20; ++i) jobs.push_back({i, "10.0.0.5", "root", false, std::nullopt, true});
  start_scans(std::move(jobs), std::move(sender));
  const std::vector<JobEvent> events = receive(receiver, 41);
  ASSERT_EQ(events.size(), 41u);
  EXPECT_TRUE(std::holds_alternative<ScanFinished>(events.back()));
  std::vector<std::size_t> done;
  std::vector<std::int64_t> failed;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    if (const auto* f = std::get_if<ScanFailed>(&events[i])) failed.push_back(f->server_id);
    if (const auto* p = std::get_if<ScanProgress>(&events[i])) {
      EXPECT_EQ(p->total, 20u);
      done.push_back(p->done);
      EXPECT_LE(done.size(), failed.size());
    }
  }
  std::sort(done.begin(), done.end());
  std::sort(failed.begin(), failed.end());
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(done.at(i), i + 1);
    EXPECT_EQ(failed.at(i), static_cast<std::int64_t>(i));
  }
  // The runner has dropped its sender.
  EXPECT_FALSE(receiver.recv_for(std::chrono::seconds(10)));
  EXPECT_TRUE(receiver.closed());
}

TEST_F(NoPrograms, EmptyScanListStillFinishes) {
  auto [sender, receiver] = util::make_channel<JobEvent>();
  start_scans({}, std::move(sender));
  const std::vector<JobEvent> events = receive(receiver, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ScanFinished>(events[0]));
}

TEST_F(NoPrograms, ActionAndPingRunnersSendOneEventPerJob) {
  auto [sender, receiver] = util::make_channel<JobEvent>();
  std::vector<ActionJob> actions;
  std::vector<PingJob> pings;
  for (int i = 0; i < 11; ++i) {
    actions.push_back({i, "10.0.0.5", "root", false, std::nullopt, "true\n", "TARNWICK_OK"});
    pings.push_back({100 + i, "127.0.0.1"});
  }
  start_actions(std::move(actions), sender);
  start_pings(std::move(pings), std::move(sender));
  const std::vector<JobEvent> events = receive(receiver, 22);
  ASSERT_EQ(events.size(), 22u);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const JobEvent& e) {
                            const auto* d = std::get_if<ActionDone>(&e);
                            return d && !d->ok && d->error == LAUNCH_FAILURE;
                          }),
            11);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const JobEvent& e) {
                            const auto* p = std::get_if<Pinged>(&e);
                            return p && !p->reachable;
                          }),
            11);
  EXPECT_FALSE(receiver.recv_for(std::chrono::seconds(10)));
  EXPECT_TRUE(receiver.closed());
}

TEST_F(NoPrograms, KeyWorkerKeepsOrderAndEndsWithItsSenders) {
  auto [sender, receiver] = util::make_channel<JobEvent>();
  std::optional<KeyJobSender> key_jobs(start_key_worker(std::move(sender)));
  for (int i = 0; i < 5; ++i) {
    send_key_job(*key_jobs, {i, "10.0.0.5", "root", false, std::nullopt, "true\n",
                             "acct" + std::to_string(i), "AAAA", i % 2 == 0});
  }
  const std::vector<JobEvent> events = receive(receiver, 5);
  ASSERT_EQ(events.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(std::holds_alternative<KeyFailed>(events[i]));
    EXPECT_EQ(std::get<KeyFailed>(events[i]).server_id, i);
    EXPECT_EQ(std::get<KeyFailed>(events[i]).account, "acct" + std::to_string(i));
    EXPECT_EQ(std::get<KeyFailed>(events[i]).add, i % 2 == 0);
  }
  key_jobs.reset();
  EXPECT_FALSE(receiver.recv_for(std::chrono::seconds(10)));
  EXPECT_TRUE(receiver.closed());
}

// ssh and ping stand-ins that never answer: only a stop request ends them.
class HangingPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ssh", "ping"}) {
      const auto path = dir_ / name;
      testing::write_file(path, "#!/bin/sh\nexec sleep 60\n");
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
  }
  testing::TempDir dir_;
  testing::ScopedEnv path_{"PATH", dir_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(HangingPrograms, StopEndsEveryKindOfJob) {
  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const JobEvent scan =
      run_scan_job({1, "10.0.0.5", "root", false, std::nullopt, false}, source.get_token());
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(scan));
  EXPECT_EQ(std::get<ScanFailed>(scan).message, "stopped");

  // Once stopped, later jobs with the same token end right after launch.
  const ActionDone action = run_action_job(
      {2, "10.0.0.5", "root", false, std::nullopt, "true\n", "TARNWICK_OK"}, source.get_token());
  EXPECT_FALSE(action.ok);
  EXPECT_EQ(action.error, "stopped");
  const JobEvent key =
      run_key_job({3, "10.0.0.5", "deploy", false, std::nullopt, "true\n", "deploy", "AAAA", false},
                  source.get_token());
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(key));
  EXPECT_EQ(std::get<KeyFailed>(key).message, "stopped");
  const Pinged ping = run_ping_job({4, "127.0.0.1"}, source.get_token());
  EXPECT_FALSE(ping.reachable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tarnwick::executor
