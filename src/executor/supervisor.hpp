#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/parallel.hpp"
#include "util/channel.hpp"
#include "util/error.hpp"

namespace tarnwick::executor {

// Which job an event belongs to. The generation moves on when the fleet is replaced or
// loses servers, so that results of jobs started before can be told apart and dropped.
struct JobTag {
  std::uint64_t generation = 0;
  std::uint64_t job = 0;
};

struct JobReport {
  JobTag tag;
  JobEvent event;
};

// Owns every thread that runs remote work and the channel their results come back on.
// Used from the event loop's thread only; the runners it starts share nothing with it but
// the channel and the stop request.
class JobSupervisor {
 public:
  // Scan, action and ping jobs each run up to `workers` (1 to MOST_WORKERS) at once.
  explicit JobSupervisor(std::size_t workers = DEFAULT_WORKERS);
  ~JobSupervisor();
  JobSupervisor(const JobSupervisor&) = delete;
  JobSupervisor& operator=(const JobSupervisor&) = delete;

  // Applies to jobs started from now on.
  void set_workers(std::size_t workers);
  std::size_t workers() const { return workers_; }

  std::uint64_t generation() const { return generation_; }
  void next_generation() { ++generation_; }

  // Each runs its jobs on up to workers() threads taking them in order from one queue;
  // every job sends its own event, and a scan also sends ScanProgress after each server and
  // ScanFinished after all of them. Fails, starting nothing, when no thread can be started.
  [[nodiscard]] util::Result<JobTag> start_scans(std::vector<ScanJob> jobs);
  [[nodiscard]] util::Result<JobTag> start_actions(std::vector<ActionJob> jobs);
  [[nodiscard]] util::Result<JobTag> start_pings(std::vector<PingJob> jobs);

  // The key worker runs key jobs strictly one after another, in the order queued.
  [[nodiscard]] util::Status start_key_worker();
  bool key_worker_running() const { return key_worker_.has_value(); }
  [[nodiscard]] util::Result<JobTag> queue_key_job(KeyJob job);
  // Key jobs queued or running.
  std::size_t key_jobs_pending() const { return key_pending_->load(); }
  // Drops the queued key jobs that `which` picks before they start (the one running goes on);
  // the number dropped. Their passwords are wiped at once.
  std::size_t cancel_key_jobs(const std::function<bool(const KeyJob&)>& which);
  // The jobs cancel_key_jobs dropped since the last call, so that what was asked of a server
  // and never run can be told.
  std::vector<JobTag> take_cancelled_key_jobs();

  // Whether a scan, action or ping runner is still at work or a key job is queued or running.
  // Once false, every report of the work done so far is in the channel.
  bool running();

  // Runs `wake` on the sending thread whenever a report is sent, so that a loop waiting for
  // something else (the terminal) comes back to drain it. It must not block.
  void wake_on_report(std::function<void()> wake) { receiver_.on_send(std::move(wake)); }

  // Every report waiting now, oldest first.
  std::vector<JobReport> drain() { return receiver_.drain(); }

  // Asks every runner to stop (runs in progress end their ssh) and waits for all of them.
  // Queued key jobs are dropped.
  void stop_all();

 private:
  using Channel = std::pair<util::Sender<JobReport>, util::Receiver<JobReport>>;
  JobSupervisor(Channel channel, std::size_t workers);

  struct Runner {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  JobTag next_tag() { return JobTag{generation_, ++last_job_}; }
  template <class Body>
  util::Status spawn(Body body);
  void reap_finished();

  std::size_t workers_ = DEFAULT_WORKERS;
  std::uint64_t generation_ = 1;
  std::uint64_t last_job_ = 0;
  std::stop_source stop_;
  util::Sender<JobReport> sender_;
  util::Receiver<JobReport> receiver_;
  std::list<Runner> runners_;
  // Queued key jobs wait here, by job number, until the key worker takes them or they are
  // cancelled; its channel carries only the numbers, in order.
  struct KeyQueue {
    std::mutex mutex;
    std::map<std::uint64_t, std::pair<JobTag, KeyJob>> waiting;
  };
  std::shared_ptr<KeyQueue> key_queue_ = std::make_shared<KeyQueue>();
  std::vector<JobTag> cancelled_key_jobs_;
  std::optional<util::Sender<std::uint64_t>> key_worker_;
  // The key worker's runner waits for jobs without working: running() does not count it.
  std::shared_ptr<std::atomic<bool>> key_worker_finished_;
  std::shared_ptr<std::atomic<std::size_t>> key_pending_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tarnwick::executor
