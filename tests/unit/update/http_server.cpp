#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::update::testing {
namespace {

namespace fs = std::filesystem;

// send may write only part of the bytes, so this loops and retries on EINTR. It stops silently on
// an error or a zero write. MSG_NOSIGNAL keeps a peer that has closed its end from raising SIGPIPE
// in the test process.
void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The request head, read until the blank line; gives up after five quiet seconds.
std::string read_head(int fd) {
  std::string head;
  char buffer[4096];
  // Reading stops at the blank line ending the head, once 65536 bytes have arrived, after 5000 ms
  // without data, or on close or error. A head without a blank line is returned as far as it came.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

}  // namespace

HttpServer::HttpServer(fs::path root) : root_(std::move(root)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  stop_read_ = pipe_fds[0];
  stop_write_ = pipe_fds[1];
  thread_ = std::thread([this] { serve(); });
}

// The byte must be written before join: serve polls with no timeout and would otherwise never
// return, so join would hang.
HttpServer::~HttpServer() {
  const char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(stop_write_, &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_read_);
  ::close(stop_write_);
}

std::string HttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{.fd = listener_, .events = POLLIN, .revents = 0},
                     {.fd = stop_read_, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked before accepting, so a connection still pending at shutdown is not
    // answered.
    if (fds[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void HttpServer::answer(int connection) {
  const std::string head = read_head(connection);
  // The request line is split on whitespace into method and target, and any query is stripped. The
  // target is recorded even when the answer is a 404, so requests() lists misses too.
  std::istringstream line(head.substr(0, head.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  target = target.substr(0, target.find('?'));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
  }
  // relative_path drops the leading "/" so the path is joined under root_. A method other than
  // GET, a target without "/" at the start, any "..", or a path that is not a regular file gets
  // the 9-byte "not found" body.
  const fs::path file = root_ / fs::path(target).relative_path();
  const bool servable = method == "GET" && target.starts_with('/') &&
                        target.find("..") == std::string::npos && fs::is_regular_file(file);
  if (!servable) {
    send_all(connection,
             "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    return;
  }
  // The whole file is read into memory so its size can go into Content-Length ahead of the body.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  const std::string bytes = std::move(body).str();
  send_all(connection, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                           "\r\nConnection: close\r\n\r\n" + bytes);
}

}  // namespace tarnwick::update::testing
