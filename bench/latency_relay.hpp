#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>

// A TCP relay that holds every chunk for a fixed time in each direction: a wide-area link
// between this machine and a harness server, for kernels without netem. Listens on
// `listen_address`:`port` and forwards each connection to `target_address`:`port`.
namespace tarnwick::bench {

class LatencyRelay {
 public:
  LatencyRelay(const std::string& listen_address, std::string target_address, int port,
               std::chrono::milliseconds one_way);
  ~LatencyRelay();
  LatencyRelay(const LatencyRelay&) = delete;
  LatencyRelay& operator=(const LatencyRelay&) = delete;

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void accept_connections();
  void relay(int client);
  // Joins the connections that have ended, so that a long run holds no dead threads.
  void reap_finished();

  std::string target_;
  int port_;
  std::chrono::milliseconds one_way_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex threads_mutex_;
  std::list<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace tarnwick::bench
