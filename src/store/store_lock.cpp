/*
 * Keeps a BSD flock on a lock file beside the database, so that interfaces and a whole-store
 * restore keep out of each other. Interfaces take the lock shared and write their process id into
 * the file. A restore takes it exclusive without waiting, and when refused reads that id back for
 * its message. An interface turns its own shared hold into the exclusive one and back with
 * make_exclusive and make_shared on the same descriptor. The lock lasts as long as the descriptor:
 * a move hands it over, and destruction closes it and so lets it go.
 */
#include "store/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "util/text.hpp"

namespace tarnwick::store {
namespace {

util::Result<int> open_lock_file(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / LOCK_FILE;
  // O_NOFOLLOW makes the open fail when the lock path is a symlink. O_CREAT with 0600 creates a
  // missing file readable and writable by its owner only. O_CLOEXEC keeps the descriptor out of
  // programs this one executes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return util::fail("cannot open " + path.string(), util::Error(std::strerror(errno)));
  }
  return fd;
}

// The process id the last interface wrote, as text; empty when unreadable.
std::string recorded_process(int fd) {
  // The zeroed buffer takes at most 31 bytes from offset 0. Trimming drops the newline that
  // shared() writes, and a failed or empty read yields the empty string.
  std::array<char, 32> buffer{};
  const ssize_t got = ::pread(fd, buffer.data(), buffer.size() - 1, 0);
  if (got <= 0) return {};
  return std::string(util::trim(std::string_view(buffer.data(), static_cast<std::size_t>(got))));
}

// A failed flock, naming the lock file.
util::Error lock_error(const std::filesystem::path& path, int code) {
  return util::Error("locking " + path.string(),
                     util::Error("cannot lock the store", util::Error(std::strerror(code))));
}

}  // namespace

StoreLock::StoreLock(StoreLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    // Closing the descriptor this one held also releases its lock before the other's descriptor is
    // taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

util::Result<StoreLock> StoreLock::shared(const std::filesystem::path& dir) {
  auto fd = open_lock_file(dir);
  if (!fd) return util::fail(fd.error());
  // The descriptor is wrapped before flock, so a failing flock closes it through the destructor.
  StoreLock lock(*fd, dir / LOCK_FILE);
  // Without LOCK_NB this waits while a restore holds the lock exclusive.
  if (::flock(*fd, LOCK_SH) != 0) return util::fail(lock_error(lock.path_, errno));
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Only a hint for the refusal message: a failed write loses nothing.
  if (::ftruncate(*fd, 0) == 0) (void)!::pwrite(*fd, pid.data(), pid.size(), 0);
  return lock;
}

util::Result<StoreLock> StoreLock::exclusive(const std::filesystem::path& dir) {
  auto fd = open_lock_file(dir);
  if (!fd) return util::fail(fd.error());
  StoreLock lock(*fd, dir / LOCK_FILE);
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return lock;
  // LOCK_NB turns a hold by any interface into an immediate EWOULDBLOCK instead of a wait.
  if (errno != EWOULDBLOCK) return util::fail(lock_error(lock.path_, errno));
  const std::string pid = recorded_process(*fd);
  return util::fail(pid.empty()
                        ? std::string("tarnwick is running on this store; quit it first")
                        : "tarnwick is running on this store (process " + pid + "); quit it first");
}

util::Status StoreLock::make_exclusive() {
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
  // errno is saved here because the flock inside make_shared may overwrite it.
  const int code = errno;
  // A refused conversion may have let go of the shared hold (flock converts by releasing).
  if (auto held = make_shared(); !held) return held;
  if (code != EWOULDBLOCK) return util::fail(lock_error(path_, code));
  // The file names the interface that started last, which may be this one.
  const std::string pid = recorded_process(fd_);
  // An empty id or this process's own id names no other process, so the message gives no number.
  if (pid.empty() || pid == std::to_string(::getpid())) {
    return util::fail("another tarnwick is running on this store; quit it first");
  }
  return util::fail("another tarnwick is running on this store (process " + pid +
                    "); quit it first");
}

util::Status StoreLock::make_shared() {
  if (::flock(fd_, LOCK_SH) != 0) return util::fail(lock_error(path_, errno));
  return {};
}

}  // namespace tarnwick::store
