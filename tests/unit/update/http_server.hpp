#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::update::testing {

// A tiny HTTP/1.0 server on 127.0.0.1 and an ephemeral port that answers GET requests with
// the files of a directory (404 for anything else), one connection at a time.
class HttpServer {
 public:
  explicit HttpServer(std::filesystem::path root);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:{port}"
  std::string base() const;
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int connection);

  std::filesystem::path root_;
  int listener_ = -1;
  int stop_read_ = -1;
  int stop_write_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tarnwick::update::testing
