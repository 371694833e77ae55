#include "executor/key_dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The dispatcher with stand-in jobs that hold until the test lets them end: which job starts
// when, and how many run at once, can be checked one step at a time.
namespace tarnwick::executor {
namespace {

using namespace std::chrono_literals;

class StandIns {
 public:
  KeyDispatcher::Run run() {
    return [this](JobTag tag, KeyJob, std::stop_token stop) {
      std::unique_lock lock(mutex_);
      started_.push_back(tag.job);
      max_running_ = std::max(max_running_, ++running_);
      changed_.notify_all();
      changed_.wait(lock, stop, [&] { return released_.contains(tag.job); });
      --running_;
      ++ended_;
      changed_.notify_all();
    };
  }
  void release(std::uint64_t job) {
    std::lock_guard lock(mutex_);
    released_.insert(job);
    changed_.notify_all();
  }
  // The jobs started so far once `count` have, in ascending order (jobs handed out together
  // may begin in either order); after a pause, so that a job that should not start has had
  // time to. The deadline only bounds a hang.
  std::vector<std::uint64_t> started(std::size_t count) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 30s, [&] { return started_.size() >= count; });
    }
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> sorted = started_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::size_t ended(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return ended_ >= count; });
    return ended_;
  }
  std::size_t max_running() {
    std::lock_guard lock(mutex_);
    return max_running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::uint64_t> started_;
  std::set<std::uint64_t> released_;
  std::size_t running_ = 0;
  std::size_t max_running_ = 0;
  std::size_t ended_ = 0;
};

KeyJob on(std::int64_t server) {
  return {{server, "10.0.0.5", "root", {}}, "", "acct", "AAAA", false, {}};
}

std::unique_ptr<KeyDispatcher> started(StandIns& stand_ins, std::size_t limit,
                                       std::stop_token stop = {}) {
  auto dispatcher = KeyDispatcher::start(stand_ins.run(), limit, std::move(stop));
  EXPECT_TRUE(dispatcher);
  return dispatcher ? std::move(*dispatcher) : nullptr;
}

// Jobs 1 to 5 go to servers 1, 1, 2, 1, 3. After each release, the jobs started so far: one
// step at a time, which job starts next shows.
TEST(KeyDispatcher, StartsTheEarliestJobWhoseServerIsFree) {
  struct Case {
    std::size_t limit;
    std::vector<std::uint64_t> releases;
    std::vector<std::vector<std::uint64_t>> started;
  };
  const std::vector<Case> cases{
      // One at a time: exactly the queue order.
      {1,
       {1, 2, 3, 4, 5},
       {{1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}},
      // Two at once: job 2 waits for job 1 (same server) while job 3 goes ahead; job 4 waits
      // for job 2, and job 5 for a free place, which job 4 takes first.
      {2, {1, 2, 3, 4, 5}, {{1, 3}, {1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}},
      // Enough places: only the server's own earlier jobs hold a job back.
      {8, {1, 2, 3, 4, 5}, {{1, 3, 5}, {1, 2, 3, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    StandIns stand_ins;
    auto dispatcher = started(stand_ins, c.limit);
    ASSERT_TRUE(dispatcher);
    const std::vector<std::int64_t> servers{1, 1, 2, 1, 3};
    for (std::size_t i = 0; i < servers.size(); ++i) {
      ASSERT_TRUE(dispatcher->queue({1, i + 1}, on(servers[i])));
    }
    EXPECT_EQ(dispatcher->pending(), 5u);
    std::size_t step = 0;
    EXPECT_EQ(stand_ins.started(c.started[step].size()), c.started[step]);
    for (const std::uint64_t job : c.releases) {
      stand_ins.release(job);
      ++step;
      if (step < c.started.size()) {
        EXPECT_EQ(stand_ins.started(c.started[step].size()), c.started[step]) << "after " << job;
      }
    }
    EXPECT_EQ(stand_ins.ended(5), 5u);
    EXPECT_LE(stand_ins.max_running(), c.limit);
    dispatcher->close();
    EXPECT_EQ(dispatcher->pending(), 0u);
  }
}

TEST(KeyDispatcher, RunsUpToItsLimitAndARaisedLimitAppliesAtOnce) {
  StandIns stand_ins;
  auto dispatcher = started(stand_ins, 3);
  ASSERT_TRUE(dispatcher);
  for (std::uint64_t job = 1; job <= 10; ++job) {
    ASSERT_TRUE(dispatcher->queue({1, job}, on(static_cast<std::int64_t>(job))));
  }
  EXPECT_EQ(stand_ins.started(3).size(), 3u);
  dispatcher->set_limit(5);
  EXPECT_EQ(stand_ins.started(5).size(), 5u);
  EXPECT_EQ(dispatcher->pending(), 10u);
  for (std::uint64_t job = 1; job <= 10; ++job) stand_ins.release(job);
  EXPECT_EQ(stand_ins.ended(10), 10u);
  dispatcher->close();
  EXPECT_EQ(stand_ins.max_running(), 5u);
  EXPECT_EQ(dispatcher->pending(), 0u);
}

// Cancelled jobs never start; running ones go on until they end or the stop ends them, and
// closing drops what is queued.
TEST(KeyDispatcher, CancelAndCloseDropQueuedJobsAndTheStopEndsRunningOnes) {
  StandIns stand_ins;
  std::stop_source stop;
  auto dispatcher = started(stand_ins, 2, stop.get_token());
  ASSERT_TRUE(dispatcher);
  const std::vector<std::int64_t> servers{1, 1, 2, 1, 2, 3};
  for (std::size_t i = 0; i < servers.size(); ++i) {
    ASSERT_TRUE(dispatcher->queue({1, i + 1}, on(servers[i])));
  }
  EXPECT_EQ(stand_ins.started(2), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(dispatcher->cancel([](const KeyJob& job) { return job.endpoint.server_id == 1; }),
            (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(dispatcher->pending(), 4u);  // 1 and 3 running, 5 and 6 queued
  stand_ins.release(1);
  // Server 1 has nothing left; server 2's next job waits for job 3, so job 6 takes the place.
  EXPECT_EQ(stand_ins.started(3), (std::vector<std::uint64_t>{1, 3, 6}));
  stop.request_stop();
  dispatcher->close();
  EXPECT_EQ(dispatcher->pending(), 0u);
  EXPECT_EQ(stand_ins.started(3), (std::vector<std::uint64_t>{1, 3, 6}));
  EXPECT_EQ(stand_ins.ended(3), 3u);
  EXPECT_FALSE(dispatcher->queue({1, 7}, on(4)));
  EXPECT_EQ(dispatcher->pending(), 0u);
}

}  // namespace
}  // namespace tarnwick::executor
