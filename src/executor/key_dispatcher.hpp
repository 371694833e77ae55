#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "executor/job_tag.hpp"
#include "executor/jobs.hpp"
#include "util/error.hpp"

namespace tarnwick::executor {

// Runs queued key jobs, up to a limit at once, each on a thread of its own. It always starts
// the earliest queued job whose server has no job running: the jobs of one server run one
// after another in the order queued and never overlap, and with a limit of 1 every job runs
// in queue order.
class KeyDispatcher {
 public:
  // Runs one job; called on a job's thread, for several jobs at once. The stop token is the
  // one given to start().
  using Run = std::function<void(JobTag, KeyJob, std::stop_token)>;

  // Starts the dispatching thread. Fails when it cannot be started.
  [[nodiscard]] static util::Result<std::unique_ptr<KeyDispatcher>> start(Run run,
                                                                          std::size_t limit,
                                                                          std::stop_token stop);
  // Closes (see close()).
  ~KeyDispatcher();
  KeyDispatcher(const KeyDispatcher&) = delete;
  KeyDispatcher& operator=(const KeyDispatcher&) = delete;

  // Applies to the jobs started from now on (at least 1).
  void set_limit(std::size_t limit);
  // False once closed: the job is dropped.
  bool queue(JobTag tag, KeyJob job);
  // Drops the queued jobs `which` picks before they start (running ones go on); the numbers
  // of those dropped, in queue order. Their passwords are wiped at once.
  std::vector<std::uint64_t> cancel(const std::function<bool(const KeyJob&)>& which);
  // Jobs queued or running. A job stops counting once its Run has returned.
  std::size_t pending() const { return state_->pending.load(); }
  // Drops every queued job and waits until the running ones have ended (a stop requested on
  // the token ends them early).
  void close();

 private:
  struct Queued {
    JobTag tag;
    KeyJob job;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    // By job number: queue order.
    std::map<std::uint64_t, Queued> waiting;
    // Servers with a job running.
    std::set<std::int64_t> busy;
    std::size_t running = 0;
    std::size_t limit = 1;
    bool closed = false;
    std::atomic<std::size_t> pending{0};
  };

  KeyDispatcher() = default;
  static void dispatch(const std::shared_ptr<State>& state, const Run& run, std::stop_token stop);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::jthread thread_;
};

}  // namespace tarnwick::executor
