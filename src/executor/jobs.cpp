#include "executor/jobs.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "executor/scripts.hpp"
#include "executor/ssh.hpp"

namespace tarnwick::executor {
namespace {

// The program cannot go on without its workers. quick_exit lets the application's
// at_quick_exit handlers restore the terminal.
[[noreturn]] void spawn_failed() {
  constexpr std::string_view MESSAGE = "Error: failed to spawn thread\n";
  (void)!::write(STDERR_FILENO, MESSAGE.data(), MESSAGE.size());
  std::quick_exit(1);
}

template <class F>
std::thread spawn(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::exception&) {
    spawn_failed();
  }
}

RemoteCommand command_of(std::string host, std::string login_user, bool use_sudo,
                         std::optional<util::SecretBytes> password, std::string script,
                         std::chrono::seconds deadline) {
  RemoteCommand command{std::move(host), std::move(login_user), use_sudo,
                        std::nullopt,    std::move(script),     deadline};
  if (use_sudo) command.sudo_password = std::move(password);
  return command;
}

// Runs the jobs on up to MAX_WORKERS threads taking them in order from one shared queue,
// and returns when all are done. `run` is called concurrently and sends its own events
// (Sender::send may be called from many threads at once).
template <class Job, class Run>
void run_pool(std::vector<Job> jobs, const Run& run) {
  std::mutex mutex;
  std::deque<Job> queue(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  jobs.clear();
  const std::size_t count = std::clamp<std::size_t>(queue.size(), 1, MAX_WORKERS);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers.push_back(spawn([&] {
      for (;;) {
        std::optional<Job> job;
        {
          std::lock_guard lock(mutex);
          if (queue.empty()) return;
          job.emplace(std::move(queue.front()));
          queue.pop_front();
        }
        run(std::move(*job));
      }
    }));
  }
  for (std::thread& worker : workers) worker.join();
}

// Starts the coordinator thread, which nobody waits for.
template <class F>
void detach(F&& coordinator) {
  spawn(std::forward<F>(coordinator)).detach();
}

}  // namespace

std::string_view action_kind_name(std::optional<ActionKind> kind) {
  if (!kind) return "Run";
  switch (*kind) {
    case ActionKind::CollectorDeploy:
      return "Collector deploy";
    case ActionKind::HistoryClear:
      return "History clear";
    case ActionKind::Reboot:
      return "Reboot";
    case ActionKind::GroupChange:
      return "Group change";
    case ActionKind::AccountCreate:
      return "Account create";
    case ActionKind::AccountDelete:
      return "Account delete";
    case ActionKind::HomesAudit:
      return "Homes audit";
  }
  return "Run";
}

JobEvent run_scan_job(ScanJob job, std::stop_token stop) {
  const RemoteCommand command = command_of(
      std::move(job.host), std::move(job.login_user), job.use_sudo, std::move(job.sudo_password),
      scan_script(job.full), job.full ? FULL_SCAN_DEADLINE : LIGHT_SCAN_DEADLINE);
  auto run = run_remote(command, std::move(stop));
  if (!run) return ScanFailed{job.server_id, run.error().chain()};
  if (run->stdout.find(SCAN_DONE_MARKER) == std::string::npos) {
    if (run->sudo_rejected || is_sudo_rejection(run->stderr))
      return ScanFailed{job.server_id, std::string(SUDO_REJECTED)};
    return ScanFailed{job.server_id, failure_summary(run->stderr)};
  }
  return Scanned{job.server_id, parse_scan_output(run->stdout)};
}

ActionDone run_action_job(ActionJob job, std::stop_token stop) {
  const RemoteCommand command =
      command_of(std::move(job.host), std::move(job.login_user), job.use_sudo,
                 std::move(job.sudo_password), std::move(job.script), ACTION_DEADLINE);
  auto run = run_remote(command, std::move(stop));
  if (!run) return ActionDone{job.server_id, false, {}, run.error().chain()};
  if (job.marker.empty() || run->stdout.find(job.marker) != std::string::npos) {
    return ActionDone{job.server_id, true, std::move(run->stdout), std::nullopt};
  }
  if (run->sudo_rejected || is_sudo_rejection(run->stderr)) {
    return ActionDone{job.server_id, false, {}, std::string(SUDO_REJECTED)};
  }
  return ActionDone{job.server_id, false, {}, failure_summary(run->stderr)};
}

Pinged run_ping_job(const PingJob& job, std::stop_token stop) {
  const PingAnswer answer = ping_once(job.host, std::move(stop));
  return Pinged{job.server_id, answer.reachable, answer.millis};
}

JobEvent run_key_job(KeyJob job, std::stop_token stop) {
  const RemoteCommand command =
      command_of(std::move(job.host), std::move(job.login_user), job.use_sudo,
                 std::move(job.sudo_password), std::move(job.script), KEY_JOB_DEADLINE);
  auto run = run_remote(command, std::move(stop));
  if (!run) {
    return KeyFailed{job.server_id, std::move(job.account), std::move(job.key_body), job.add,
                     run.error().chain()};
  }
  if (run->stdout.find(OK_MARKER) != std::string::npos) {
    return KeyOk{job.server_id, std::move(job.account), std::move(job.key_body), job.add,
                 parse_key_result(run->stdout)};
  }
  if (run->sudo_rejected || is_sudo_rejection(run->stderr)) {
    return KeyRejected{job.server_id, std::move(job.account), std::move(job.key_body), job.add};
  }
  return KeyFailed{job.server_id, std::move(job.account), std::move(job.key_body), job.add,
                   first_failure_line(run->stderr)};
}

void start_scans(std::vector<ScanJob> jobs, EventSender events) {
  detach([jobs = std::move(jobs), events = std::move(events)]() mutable {
    const std::size_t total = jobs.size();
    std::atomic<std::size_t> finished{0};
    run_pool(std::move(jobs), [&](ScanJob job) {
      events.send(run_scan_job(std::move(job)));
      const std::size_t done = finished.fetch_add(1, std::memory_order_seq_cst) + 1;
      events.send(ScanProgress{done, total});
    });
    events.send(ScanFinished{});
  });
}

void start_actions(std::vector<ActionJob> jobs, EventSender events) {
  detach([jobs = std::move(jobs), events = std::move(events)]() mutable {
    run_pool(std::move(jobs), [&](ActionJob job) { events.send(run_action_job(std::move(job))); });
  });
}

void start_pings(std::vector<PingJob> jobs, EventSender events) {
  detach([jobs = std::move(jobs), events = std::move(events)]() mutable {
    run_pool(std::move(jobs), [&](PingJob job) { events.send(run_ping_job(job)); });
  });
}

KeyJobSender start_key_worker(EventSender events) {
  auto [sender, receiver] = util::make_channel<KeyJob>();
  detach([receiver = std::move(receiver), events = std::move(events)]() mutable {
    while (std::optional<KeyJob> job = receiver.recv()) events.send(run_key_job(std::move(*job)));
  });
  return std::move(sender);
}

void send_key_job(KeyJobSender& key_jobs, KeyJob job) { key_jobs.send(std::move(job)); }

}  // namespace tarnwick::executor
