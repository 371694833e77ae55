#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "transfer/dump.hpp"
#include "transfer/read_watch.hpp"
#include "util/error.hpp"

// An export file read and checked on a thread of its own, so that the interface goes on
// meanwhile and can stop it.
namespace tarnwick::transfer {

class BackgroundRead {
 public:
  // Starts reading at once; `finished` runs on the reading thread once the result is in (it
  // must not block).
  BackgroundRead(std::filesystem::path path, std::function<void()> finished);
  // Stops the read and waits for its thread.
  ~BackgroundRead() = default;
  BackgroundRead(const BackgroundRead&) = delete;
  BackgroundRead& operator=(const BackgroundRead&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The read ends at its next look at the stop; its result, an error, is still taken.
  void cancel() { thread_.request_stop(); }
  bool cancelled() const { return thread_.get_stop_token().stop_requested(); }

  ReadProgress progress() const;
  // The result once the read has ended, once; nothing before.
  std::optional<util::Result<Dump>> take();

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  ReadProgress progress_;
  std::optional<util::Result<Dump>> result_;
  // Last: stopped and joined before what it writes to goes.
  std::jthread thread_;
};

}  // namespace tarnwick::transfer
