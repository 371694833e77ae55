/*
 * Forwards TCP connections to a target while holding every chunk for one_way in each direction,
 * standing in for a slow link. The constructor binds the listener and starts an acceptor thread
 * that polls it every 100 ms, reaps finished connection threads and starts one relay thread per
 * accepted client. Each relay thread connects to the target and serves both directions, queueing
 * each chunk it reads with the time it becomes due. The destructor sets stopping_, which every
 * loop checks at least every 100 ms, then joins all threads. End of stream is queued as an empty
 * chunk, so a close reaches the other side only after the same delay as the data.
 */
#include "bench/latency_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in address_of(const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + address);
  }
  return addr;
}

void no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A peer that reset its connection must end that connection only, not the process by SIGPIPE.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    // A zero or failed send, other than one cut short by a signal, ends this direction; the caller
    // then shuts down its write side.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// One direction of a connection: what was read, each chunk with the time it may go on. An
// empty chunk is the end of the stream.
struct Direction {
  int from = -1;
  int to = -1;
  bool reading = true;
  bool done = false;
  // Chunks in the order read. Each due time is its read time plus the fixed delay, so due times
  // never decrease and only the front needs checking.
  std::deque<std::pair<Clock::time_point, std::string>> queue;
};

}  // namespace

LatencyRelay::LatencyRelay(const std::string& listen_address, std::string target_address, int port,
                           std::chrono::milliseconds one_way)
    : target_(std::move(target_address)), port_(port), one_way_(one_way) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("relay socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in addr = address_of(listen_address, port);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 512) != 0) {
    // errno is saved before close, which may overwrite it.
    const std::string reason = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("relay on " + listen_address + ": " + reason);
  }
  acceptor_ = std::thread([this] { accept_connections(); });
}

LatencyRelay::~LatencyRelay() {
  // Order matters: the acceptor must stop and be joined before the lock is taken, so no connection
  // is added while the joins run. Relay loops see stopping_ within their poll wait of at most 100
  // ms.
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(threads_mutex_);
  for (Connection& connection : connections_) connection.thread.join();
}

void LatencyRelay::reap_finished() {
  std::lock_guard lock(threads_mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->finished) {
      it->thread.join();
      // Erasing from a std::list leaves the other elements in place, which matters because each
      // running thread holds a reference to its own element.
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void LatencyRelay::accept_connections() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    reap_finished();
    // The 100 ms timeout keeps stopping_ checked and finished threads reaped even when no client
    // arrives.
    if (::poll(&ready, 1, 100) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(threads_mutex_);
    Connection& connection = connections_.emplace_back();
    connection.thread = std::thread([this, client, &connection] {
      relay(client);
      connection.finished = true;
    });
  }
}

// Both directions in one thread: poll reads whatever arrives and sleeps until the oldest
// held chunk is due.
void LatencyRelay::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = address_of(target_, port_);
  if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  no_delay(client);
  no_delay(server);
  Direction up;
  up.from = client;
  up.to = server;
  Direction down;
  down.from = server;
  down.to = client;
  std::vector<char> buffer(65536);
  while (!stopping_ && !(up.done && down.done)) {
    const Clock::time_point now = Clock::now();
    // Capped at 100 ms so stopping_ is seen promptly even with nothing queued.
    int wait = 100;
    for (Direction* d : {&up, &down}) {
      while (!d->queue.empty() && d->queue.front().first <= now) {
        const std::string& chunk = d->queue.front().second;
        // An empty chunk means the source ended: shutting down only the write side passes the end
        // on after the delay. A failed write is handled the same way, and anything still queued is
        // dropped.
        if (chunk.empty() || !write_all(d->to, chunk.data(), chunk.size())) {
          ::shutdown(d->to, SHUT_WR);
          d->done = true;
          d->reading = false;
          d->queue.clear();
          break;
        }
        d->queue.pop_front();
      }
      if (!d->queue.empty()) {
        const auto due =
            std::chrono::duration_cast<std::chrono::milliseconds>(d->queue.front().first - now);
        // The cast truncates, so one is added: a chunk due in 4.3 ms gives 4 + 1 = 5 ms, and poll
        // does not wake early and spin.
        wait = std::min(wait, static_cast<int>(due.count()) + 1);
      }
    }
    // An fd of -1 makes poll ignore the entry, so a direction that stopped reading is not polled
    // again.
    pollfd fds[2] = {{up.reading ? up.from : -1, POLLIN, 0},
                     {down.reading ? down.from : -1, POLLIN, 0}};
    if (::poll(fds, 2, wait) <= 0) continue;
    Direction* directions[2] = {&up, &down};
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, which then returns zero or an error and ends the
      // direction.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Direction& d = *directions[i];
      const ssize_t got = ::read(d.from, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      const Clock::time_point due = Clock::now() + one_way_;
      // End of stream or a read error: stop reading and queue the end so it follows the data after
      // the same delay.
      if (got <= 0) {
        d.reading = false;
        d.queue.emplace_back(due, std::string());
      } else {
        d.queue.emplace_back(due, std::string(buffer.data(), static_cast<std::size_t>(got)));
      }
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace tarnwick::bench
