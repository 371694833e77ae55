#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::update {

// The release notice handed from the release-check thread to the event loop.
class UpdateNotice {
 public:
  void put(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
  }

  // The notice, once: the slot is empty afterwards.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> version = std::move(version_);
    version_.reset();
    return version;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> version_;
};

}  // namespace tarnwick::update
