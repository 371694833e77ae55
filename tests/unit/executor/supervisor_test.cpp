#include "executor/supervisor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/children.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// Without ssh and ping on the search path every run fails at once: the runners' threads,
// counts, order and tags can be checked without any server (the fleet tests use real ones).
namespace tarnwick::executor {
namespace {

class Supervisor : public ::testing::Test {
 protected:
  // The job threads end before a derived fixture puts its PATH back: a runner starting a
  // process reads the environment.
  void TearDown() override { jobs_.stop_all(); }

  // Collects reports until there are `count`; the deadline only bounds a hang.
  std::vector<JobReport> collect(std::size_t count) {
    std::vector<JobReport> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      for (JobReport& report : jobs_.drain()) got.push_back(std::move(report));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }
  // Whatever else arrives before every runner is done; once none runs, all its reports are in
  // the channel. The deadline only bounds a hang.
  std::vector<JobReport> stragglers() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (jobs_.running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(jobs_.running());
    return jobs_.drain();
  }

  testing::TempDir empty_;
  testing::ScopedEnv path_{"PATH", empty_.path().string()};
  JobSupervisor jobs_;
};

ScanJob scan(std::int64_t id) { return {{id, "10.0.0.5", "root", {}}, true, {}}; }
KeyJob key(std::int64_t id) {
  return {
      {id, "10.0.0.5", "root", {}}, "true\n", "acct" + std::to_string(id), "AAAA", id % 2 == 0, {}};
}

TEST_F(Supervisor, ScanRunnerCountsEveryServerAndFinishesOnce) {
  std::vector<ScanJob> scans;
  for (int i = 0; i < 20; ++i) scans.push_back(scan(i));
  auto tag = jobs_.start_scans(std::move(scans));
  ASSERT_TRUE(tag) << tag.error().chain();
  const std::vector<JobReport> reports = collect(41);
  ASSERT_EQ(reports.size(), 41u);
  EXPECT_TRUE(std::holds_alternative<ScanFinished>(reports.back().event));
  std::vector<std::size_t> done;
  std::vector<std::int64_t> failed;
  for (const JobReport& report : reports) {
    EXPECT_EQ(report.tag.job, tag->job);
    EXPECT_EQ(report.tag.generation, jobs_.generation());
    if (const auto* f = std::get_if<ScanFailed>(&report.event)) failed.push_back(f->server_id);
    if (const auto* p = std::get_if<ScanProgress>(&report.event)) {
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
  EXPECT_TRUE(stragglers().empty());
}

// Every report wakes the waiting loop as it is sent: a scan's result, count and end, each.
TEST_F(Supervisor, EveryReportWakesTheLoop) {
  std::atomic<int> woken{0};
  jobs_.wake_on_report([&] { woken.fetch_add(1); });
  std::vector<ScanJob> scans;
  for (int i = 0; i < 3; ++i) scans.push_back(scan(i));
  ASSERT_TRUE(jobs_.start_scans(std::move(scans)));
  const std::vector<JobReport> reports = collect(7);
  EXPECT_EQ(reports.size(), 7u);
  EXPECT_EQ(woken.load(), 7);
  jobs_.stop_all();
  EXPECT_EQ(woken.load(), 7);
}

TEST_F(Supervisor, EmptyScanListStillFinishes) {
  ASSERT_TRUE(jobs_.start_scans({}));
  const std::vector<JobReport> reports = collect(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ScanFinished>(reports[0].event));
}

TEST_F(Supervisor, EveryJobIsTaggedWithItsOwnNumberAndTheGenerationItStartedIn) {
  std::vector<ActionJob> actions;
  std::vector<PingJob> pings;
  for (int i = 0; i < 11; ++i) {
    actions.push_back({{i, "10.0.0.5", "root", {}}, "true\n", "TARNWICK_OK", {}});
    pings.push_back({100 + i, "127.0.0.1"});
  }
  auto action_tag = jobs_.start_actions(std::move(actions));
  jobs_.next_generation();
  auto ping_tag = jobs_.start_pings(std::move(pings));
  ASSERT_TRUE(action_tag && ping_tag);
  EXPECT_NE(action_tag->job, ping_tag->job);
  EXPECT_EQ(ping_tag->generation, action_tag->generation + 1);

  const std::vector<JobReport> reports = collect(22);
  ASSERT_EQ(reports.size(), 22u);
  for (const JobReport& report : reports) {
    if (const auto* d = std::get_if<ActionDone>(&report.event)) {
      EXPECT_EQ(report.tag.job, action_tag->job);
      EXPECT_EQ(report.tag.generation, action_tag->generation);
      EXPECT_FALSE(d->ok);
    } else {
      ASSERT_TRUE(std::holds_alternative<Pinged>(report.event));
      EXPECT_EQ(report.tag.job, ping_tag->job);
      EXPECT_EQ(report.tag.generation, ping_tag->generation);
      EXPECT_FALSE(std::get<Pinged>(report.event).reachable);
    }
  }
  EXPECT_TRUE(stragglers().empty());
}

// With one worker (TARNWICK_PARALLEL=1) key jobs of different servers still run in queue order.
TEST_F(Supervisor, KeyWorkerKeepsOrderAndCountsWhatIsPending) {
  EXPECT_FALSE(jobs_.queue_key_job(key(0)));  // not started yet
  jobs_.set_workers(1);
  ASSERT_TRUE(jobs_.start_key_worker());
  ASSERT_TRUE(jobs_.key_worker_running());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(jobs_.queue_key_job(key(i)));
  EXPECT_GE(jobs_.key_jobs_pending(), 1u);
  const std::vector<JobReport> reports = collect(5);
  ASSERT_EQ(reports.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(std::holds_alternative<KeyFailed>(reports[i].event));
    const auto& failed = std::get<KeyFailed>(reports[i].event);
    EXPECT_EQ(failed.server_id, i);
    EXPECT_EQ(failed.account, "acct" + std::to_string(i));
    EXPECT_EQ(failed.add, i % 2 == 0);
  }
  EXPECT_EQ(jobs_.key_jobs_pending(), 0u);
}

TEST_F(Supervisor, OnceNothingRunsEveryResultIsInTheChannel) {
  ASSERT_TRUE(jobs_.start_key_worker());
  EXPECT_FALSE(jobs_.running());  // an idle key worker is no work
  std::vector<ScanJob> scans;
  for (int i = 0; i < 8; ++i) scans.push_back(scan(i));
  ASSERT_TRUE(jobs_.start_scans(std::move(scans)));
  ASSERT_TRUE(jobs_.queue_key_job(key(1)));
  EXPECT_TRUE(jobs_.running());
  std::vector<JobReport> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (bool was_running = true; was_running && std::chrono::steady_clock::now() < until;) {
    was_running = jobs_.running();
    for (JobReport& report : jobs_.drain()) got.push_back(std::move(report));
  }
  EXPECT_EQ(got.size(), 8u * 2 + 1 + 1);  // failures and progress, the finish, the key job
  EXPECT_TRUE(stragglers().empty());
}

// An ssh that never answers: only a stop ends its runs.
class HangingSsh : public Supervisor {
 protected:
  void SetUp() override {
    testing::write_file(bin_.path() / "ssh", "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(bin_.path() / "ssh", std::filesystem::perms::owner_all);
  }
  // Our children running the stand-in's `sleep`.
  static std::size_t sleepers() { return testing::sleeping_children(); }
  testing::TempDir bin_;
  testing::ScopedEnv bin_path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(HangingSsh, StoppingEndsEverySshAndDropsQueuedKeyJobs) {
  const std::size_t before = sleepers();
  ASSERT_TRUE(jobs_.start_key_worker());
  // Servers 0 and 1 run theirs at once; the second job of server 0 waits for its first.
  for (const std::int64_t server : {0, 1, 0}) ASSERT_TRUE(jobs_.queue_key_job(key(server)));
  std::vector<ScanJob> scans;
  for (int i = 0; i < 20; ++i) scans.push_back(scan(i));
  ASSERT_TRUE(jobs_.start_scans(std::move(scans)));
  // Wait until the eight scan workers and the two key jobs each have their ssh running.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sleepers() < before + 10 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(sleepers(), before + 10);
  EXPECT_EQ(jobs_.key_jobs_pending(), 3u);

  jobs_.stop_all();  // returns once every thread has ended and every child is reaped
  EXPECT_EQ(sleepers(), before);
  EXPECT_FALSE(jobs_.key_worker_running());
  EXPECT_EQ(jobs_.key_jobs_pending(), 0u);
  const std::vector<JobReport> reports = jobs_.drain();
  // The running key jobs report that they were stopped; the one queued never runs.
  EXPECT_EQ(
      std::count_if(reports.begin(), reports.end(),
                    [](const JobReport& r) { return std::holds_alternative<KeyFailed>(r.event); }),
      2);
  EXPECT_TRUE(stragglers().empty());

  // Usable again afterwards.
  ASSERT_TRUE(jobs_.start_scans({}));
  EXPECT_EQ(collect(1).size(), 1u);
}

// With a lower or higher limit, a scan, an action and a ping job each run exactly that many at
// once and no more, however long their runs take.
TEST_F(HangingSsh, EachJobRunsAtMostItsLimitAtOnce) {
  testing::write_file(bin_.path() / "ping", "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(bin_.path() / "ping", std::filesystem::perms::owner_all);
  for (const std::size_t limit : {1u, 3u, 12u}) {
    SCOPED_TRACE(limit);
    const std::size_t before = sleepers();
    JobSupervisor limited(limit);
    EXPECT_EQ(limited.workers(), limit);
    std::vector<ScanJob> scans;
    std::vector<ActionJob> actions;
    std::vector<PingJob> pings;
    for (int i = 0; i < 20; ++i) {
      scans.push_back(scan(i));
      actions.push_back({{i, "10.0.0.5", "root", {}}, "true\n", "OK", {}});
      pings.push_back({i, "10.0.0.5"});
    }
    ASSERT_TRUE(limited.start_scans(std::move(scans)));
    ASSERT_TRUE(limited.start_actions(std::move(actions)));
    ASSERT_TRUE(limited.start_pings(std::move(pings)));
    const std::size_t expected = before + 3 * limit;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sleepers() < expected && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(sleepers(), expected);
    // Nobody else starts while the first ones hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sleepers(), expected);
    limited.stop_all();
    EXPECT_EQ(sleepers(), before);
  }
}

// An ssh that notes the host of every run, and holds the run to 10.0.0.100 until a gate
// file exists: key jobs queue up behind it.
class GatedSsh : public Supervisor {
 protected:
  void SetUp() override {
    const std::string dir = bin_.path().string();
    testing::write_file(bin_.path() / "ssh",
                        "#!/bin/sh\n"
                        "for a; do case $a in 10.0.0.*) printf '%s\\n' \"$a\" >> " +
                            dir +
                            "/hosts ;; esac; done\n"
                            "case \"$*\" in *10.0.0.100*) while [ ! -e " +
                            dir +
                            "/gate ]; do sleep 0.02; done ;; esac\n"
                            "exit 1\n");
    std::filesystem::permissions(bin_.path() / "ssh", std::filesystem::perms::owner_all);
  }
  KeyJob job(std::int64_t server) {
    KeyJob job = key(server);
    job.endpoint.host = "10.0.0." + std::to_string(100 + server);
    return job;
  }
  testing::TempDir bin_;
  testing::ScopedEnv bin_path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

// One worker: every job waits for the gated one.
TEST_F(GatedSsh, CancelledKeyJobsNeverRunAndTheRunningOneGoesOn) {
  jobs_.set_workers(1);
  ASSERT_TRUE(jobs_.start_key_worker());
  for (const std::int64_t server : {0, 1, 2, 1, 3}) ASSERT_TRUE(jobs_.queue_key_job(job(server)));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(bin_.path() / "hosts") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(jobs_.key_jobs_pending(), 5u);
  EXPECT_EQ(jobs_.cancel_key_jobs([](const KeyJob& k) { return k.endpoint.server_id == 1; }), 2u);
  EXPECT_EQ(jobs_.cancel_key_jobs([](const KeyJob& k) { return k.endpoint.server_id == 0; }),
            0u);  // running
  EXPECT_EQ(jobs_.cancel_key_jobs([](const KeyJob& k) { return k.endpoint.server_id == 1; }), 0u);
  EXPECT_EQ(jobs_.key_jobs_pending(), 3u);
  testing::write_file(bin_.path() / "gate", "");

  const std::vector<JobReport> reports = collect(3);
  ASSERT_EQ(reports.size(), 3u);
  std::vector<std::int64_t> servers;
  for (const JobReport& report : reports) {
    ASSERT_TRUE(std::holds_alternative<KeyFailed>(report.event));
    servers.push_back(std::get<KeyFailed>(report.event).server_id);
  }
  EXPECT_EQ(servers, (std::vector<std::int64_t>{0, 2, 3}));
  EXPECT_EQ(testing::read_file(bin_.path() / "hosts"), "10.0.0.100\n10.0.0.102\n10.0.0.103\n");
  EXPECT_EQ(jobs_.key_jobs_pending(), 0u);
  EXPECT_FALSE(jobs_.running());
  EXPECT_TRUE(stragglers().empty());

  // Everything still queued goes at once: a restore.
  testing::write_file(bin_.path() / "hosts", "");
  std::filesystem::remove(bin_.path() / "gate");
  for (const std::int64_t server : {0, 4, 5}) ASSERT_TRUE(jobs_.queue_key_job(job(server)));
  while (testing::read_file(bin_.path() / "hosts").empty() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(jobs_.cancel_key_jobs([](const KeyJob&) { return true; }), 2u);
  testing::write_file(bin_.path() / "gate", "");
  EXPECT_EQ(collect(1).size(), 1u);
  EXPECT_TRUE(stragglers().empty());
  EXPECT_EQ(testing::read_file(bin_.path() / "hosts"), "10.0.0.100\n");
}

// The default limit: while the gated server's first job hangs, other servers' jobs go ahead
// and its second job waits for its first; a limit set later applies to the key jobs too.
TEST_F(GatedSsh, KeyJobsOfOtherServersGoAheadOfAHangingOne) {
  ASSERT_TRUE(jobs_.start_key_worker());
  for (const std::int64_t server : {0, 1, 0, 2}) ASSERT_TRUE(jobs_.queue_key_job(job(server)));
  const std::vector<JobReport> first = collect(2);
  ASSERT_EQ(first.size(), 2u);
  std::vector<std::int64_t> servers;
  for (const JobReport& report : first) {
    ASSERT_TRUE(std::holds_alternative<KeyFailed>(report.event));
    servers.push_back(std::get<KeyFailed>(report.event).server_id);
  }
  std::sort(servers.begin(), servers.end());
  EXPECT_EQ(servers, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(jobs_.key_jobs_pending(), 2u);
  // Three runs noted their host, each a line of 11 characters.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing::read_file(bin_.path() / "hosts").size() < 33 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string noted = testing::read_file(bin_.path() / "hosts");
  ASSERT_EQ(noted.size(), 33u);
  std::vector<std::string> hosts;
  for (std::size_t at = 0; at < noted.size(); at += 11) hosts.push_back(noted.substr(at, 10));
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.0.0.100", "10.0.0.101", "10.0.0.102"}));
  testing::write_file(bin_.path() / "gate", "");
  EXPECT_EQ(collect(2).size(), 2u);
  EXPECT_TRUE(stragglers().empty());
  EXPECT_EQ(jobs_.key_jobs_pending(), 0u);
  EXPECT_EQ(testing::read_file(bin_.path() / "hosts").substr(33), "10.0.0.100\n");
}

TEST(SupervisorLimit, OutOfRangeLimitsAreClamped) {
  EXPECT_EQ(JobSupervisor(0).workers(), 1u);
  EXPECT_EQ(JobSupervisor(1000).workers(), MOST_WORKERS);
  JobSupervisor jobs;
  EXPECT_EQ(jobs.workers(), DEFAULT_WORKERS);
  jobs.set_workers(32);
  EXPECT_EQ(jobs.workers(), 32u);
}

}  // namespace
}  // namespace tarnwick::executor
