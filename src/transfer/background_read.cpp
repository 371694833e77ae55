/*
 * Runs read_export_file on a jthread whose stop token feeds the read's watch. Progress and the
 * final result reach the owner's thread under one mutex, and take() hands the result over once.
 */
#include "transfer/background_read.hpp"

#include <utility>

#include "transfer/transfer.hpp"

namespace tarnwick::transfer {

BackgroundRead::BackgroundRead(std::filesystem::path path, std::function<void()> finished)
    : path_(std::move(path)) {
  // finished is called only after the result is stored and the lock released.
  thread_ = std::jthread([this, finished = std::move(finished)](std::stop_token stop) {
    ReadWatch watch{stop, [this](const ReadProgress& progress) {
                      const std::lock_guard lock(mutex_);
                      progress_ = progress;
                    }};
    util::Result<Dump> dump = read_export_file(path_, watch);
    {
      const std::lock_guard lock(mutex_);
      result_.emplace(std::move(dump));
    }
    if (finished) finished();
  });
}

ReadProgress BackgroundRead::progress() const {
  const std::lock_guard lock(mutex_);
  return progress_;
}

std::optional<util::Result<Dump>> BackgroundRead::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(result_, std::nullopt);
}

}  // namespace tarnwick::transfer
