#pragma once

#include <filesystem>
#include <utility>

#include "util/error.hpp"

namespace tarnwick::store {

inline constexpr const char* LOCK_FILE = "tarnwick.lock";

// Tells a command-line restore that an interface has the store open. SQLite's own locks only
// guard single statements and transactions; this one lives as long as the interface. It is a
// BSD lock on a file of its own beside the database, so it never meets SQLite's locks.
class StoreLock {
 public:
  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();

  // Held by every interface on the store in `dir`; records this process's id in the file.
  [[nodiscard]] static util::Result<StoreLock> shared(const std::filesystem::path& dir);
  // Held while the whole store is replaced. Fails at once, naming the process recorded in
  // the file, while an interface holds the shared lock.
  [[nodiscard]] static util::Result<StoreLock> exclusive(const std::filesystem::path& dir);

  // Turns a shared hold into the exclusive one, for a restore from inside an interface. Fails
  // at once while another interface holds the store, and then holds it shared again.
  [[nodiscard]] util::Status make_exclusive();
  // Back to the shared hold.
  [[nodiscard]] util::Status make_shared();

 private:
  StoreLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace tarnwick::store
