/*
 * Keeps a mutex-guarded set of the (host, login user) pairs that runs have shared, and at quitting
 * asks each one's master to stop over a few threads. A pair noted twice is stored once, since
 * SharedConnection compares by both fields. stop_shared_connections takes and empties the set
 * under the lock and stops the masters outside it, so a pair noted meanwhile lands in the fresh
 * set.
 */
#include "executor/shared_connections.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "executor/ssh_control.hpp"
#include "util/process.hpp"

namespace tarnwick::executor {
namespace {

constexpr std::size_t STOPPERS = 8;

std::mutex g_mutex;
std::set<SharedConnection> g_connections;

void stop_one(const SharedConnection& connection, std::chrono::milliseconds deadline) {
  const std::vector<std::string> argv =
      control_command("stop", connection.login_user, connection.host);
  util::ProcessOptions options;
  options.new_session = true;
  options.timeout = deadline;
  // "No ControlPath specified" or "Control socket connect(...)": nothing left to stop.
  static_cast<void>(util::run_process(argv, "", options));
}

}  // namespace

void note_shared_connection(std::string_view host, std::string_view login_user) {
  std::lock_guard lock(g_mutex);
  g_connections.insert({std::string(host), std::string(login_user)});
}

std::vector<SharedConnection> shared_connections() {
  std::lock_guard lock(g_mutex);
  return {g_connections.begin(), g_connections.end()};
}

void stop_shared_connections(std::chrono::milliseconds deadline) {
  std::vector<SharedConnection> connections;
  {
    std::lock_guard lock(g_mutex);
    connections.assign(g_connections.begin(), g_connections.end());
    // Emptied here so that a second call does not stop the same masters again.
    g_connections.clear();
  }
  std::atomic<std::size_t> next{0};
  const auto stop_the_rest = [&] {
    // Each thread claims the next index from the shared counter, so every connection is stopped
    // exactly once.
    for (std::size_t at = next++; at < connections.size(); at = next++) {
      stop_one(connections[at], deadline);
    }
  };
  std::vector<std::jthread> stoppers;
  try {
    // The calling thread counts as one stopper: for 3 connections min(8, 3) is 3, so two helpers
    // start; for 0 or 1 none do.
    while (stoppers.size() + 1 < std::min(STOPPERS, connections.size())) {
      stoppers.emplace_back(stop_the_rest);
    }
  } catch (const std::system_error&) {
    // Fewer helpers than wished: this thread takes its share all the same.
  }
  stop_the_rest();
}

}  // namespace tarnwick::executor
