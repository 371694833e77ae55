/*
 * Schedules key jobs from one dispatching thread, which starts a worker thread per job under a
 * concurrency limit and a rule of one job per server. All bookkeeping lives in a shared State,
 * guarded by its mutex and woken through its condition variable. The caller's queue, cancel,
 * set_limit and close calls change that state. Each worker frees its server and slot when Run
 * returns.
 */
#include "executor/key_dispatcher.hpp"

#include <algorithm>
#include <list>
#include <optional>
#include <system_error>
#include <utility>

namespace tarnwick::executor {

util::Result<std::unique_ptr<KeyDispatcher>> KeyDispatcher::start(Run run, std::size_t limit,
                                                                  std::stop_token stop) {
  std::unique_ptr<KeyDispatcher> dispatcher(new KeyDispatcher());
  dispatcher->set_limit(limit);
  try {
    // The thread holds its own copy of the state pointer. If the spawn throws, returning the error
    // destroys the dispatcher, and its close finds no thread to join.
    dispatcher->thread_ = std::jthread([state = dispatcher->state_, run = std::move(run),
                                        stop = std::move(stop)] { dispatch(state, run, stop); });
  } catch (const std::system_error& error) {
    return util::fail("failed to spawn thread", util::Error(error.what()));
  }
  return dispatcher;
}

KeyDispatcher::~KeyDispatcher() { close(); }

void KeyDispatcher::set_limit(std::size_t limit) {
  {
    std::lock_guard lock(state_->mutex);
    // A limit of 0 would let nothing start, so it is raised to 1. Waking the dispatcher lets a
    // raised limit start queued jobs now.
    state_->limit = std::max<std::size_t>(limit, 1);
  }
  state_->changed.notify_all();
}

bool KeyDispatcher::queue(JobTag tag, KeyJob job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->pending.fetch_add(1);
    state_->waiting.emplace(tag.job, Queued{tag, std::move(job)});
  }
  state_->changed.notify_all();
  return true;
}

std::vector<std::uint64_t> KeyDispatcher::cancel(const std::function<bool(const KeyJob&)>& which) {
  std::vector<std::uint64_t> cancelled;
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->waiting, [&](const auto& entry) {
    if (!which(entry.second.job)) return false;
    cancelled.push_back(entry.first);
    return true;
  });
  // The erased entries destroyed their KeyJob under the lock, which wipes their passwords at once.
  state_->pending.fetch_sub(cancelled.size());
  return cancelled;
}

void KeyDispatcher::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
  // A second close finds the thread already joined and returns.
  if (thread_.joinable()) thread_.join();
}

void KeyDispatcher::dispatch(const std::shared_ptr<State>& state, const Run& run,
                             std::stop_token stop) {
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Worker> workers;
  // The earliest job whose server is free, when one more may start.
  auto startable = [&] {
    if (state->running >= state->limit) return state->waiting.end();
    return std::find_if(state->waiting.begin(), state->waiting.end(), [&](const auto& entry) {
      return !state->busy.contains(entry.second.job.endpoint.server_id);
    });
  };
  std::unique_lock lock(state->mutex);
  for (;;) {
    auto next = state->waiting.end();
    state->changed.wait(lock, [&] {
      if (state->closed) return true;
      next = startable();
      return next != state->waiting.end();
    });
    if (state->closed) break;
    auto queued = std::make_shared<Queued>(std::move(state->waiting.extract(next).mapped()));
    const std::int64_t server = queued->job.endpoint.server_id;
    // The server and slot are taken before the lock is released, so the next pass cannot start a
    // second job for this server.
    state->busy.insert(server);
    ++state->running;
    lock.unlock();

    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The state is captured by reference, which stays valid because every worker is joined before
    // dispatch returns. A stop skips Run but still frees the server and slot.
    auto body = [&state, &run, stop, queued, server, finished]() mutable {
      if (!stop.stop_requested()) run(queued->tag, std::move(queued->job), stop);
      queued.reset();  // the password goes with the job
      {
        std::lock_guard done(state->mutex);
        state->busy.erase(server);
        --state->running;
        state->pending.fetch_sub(1);
      }
      finished->store(true);
      state->changed.notify_all();
    };
    // A worker whose flag is set has finished its last use of the state, so destroying it joins
    // almost at once.
    std::erase_if(workers, [](const Worker& worker) { return worker.finished->load(); });
    try {
      workers.push_back(Worker{std::jthread(body), finished});
    } catch (const std::system_error&) {
      // The lock is already released here, so the inline body can take it itself.
      body();  // no thread to spare: this one runs it, holding up the others meanwhile
    }
    lock.lock();
  }
  // Closed: what has not started never will.
  state->pending.fetch_sub(state->waiting.size());
  state->waiting.clear();
  lock.unlock();
  workers.clear();  // each joins as it goes
}

}  // namespace tarnwick::executor
