/*
 * Appends audit entries to a per-user log and reads the newest ones back. The folder comes from
 * XDG_STATE_HOME, HOME or the user database; it is created with mode 0700 and must belong to the
 * effective user. An append encodes all lines first, then opens the file for appending under an
 * exclusive flock. It rotates the file into numbered copies when the new lines would take it past
 * the rotation size, writes each line whole and syncs the data. Reading loads the whole file, up
 * to a cap, and walks it from the end one line at a time.
 */
#include "audit/log_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "util/fd.hpp"
#include "util/file.hpp"

namespace tarnwick::audit {
namespace fs = std::filesystem;

namespace {

// How long a log may grow before reading it is refused: a line longer than the rotation size
// can take the file past it.
constexpr std::size_t MOST_READ = std::size_t{64} << 20;

// Turns an errno value into an Error carrying the system's message for it.
util::Error os_error(int code) { return util::Error(std::generic_category().message(code)); }

// The folder exists, is ours, and is closed to everyone else (tightened when it was not).
util::Status make_private_dir(const fs::path& dir) {
  const std::string creating = "creating " + dir.string();
  std::error_code ec;
  // Parent folders are made with default modes; only the last folder is made 0700 and checked.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return util::fail(creating, util::Error(ec.message()));
  // EEXIST is allowed, so an existing folder still goes through the type, owner and mode checks.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return util::fail(creating, os_error(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return util::fail(creating, os_error(errno));
  if (!S_ISDIR(info.st_mode)) return util::fail(creating, os_error(ENOTDIR));
  if (info.st_uid != ::geteuid()) {
    return util::fail("the audit folder " + dir.string() + " is owned by uid " +
                      std::to_string(info.st_uid) + ", not you");
  }
  // Any group or other permission bit leads to a chmod back to 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return util::fail("making " + dir.string() + " private", os_error(errno));
  }
  return {};
}

// The log file open for appending and locked against the other programs appending to it.
// Retried when another program rotated it between the open and the lock.
util::Result<util::Fd> open_locked(const fs::path& path) {
  const std::string opening = "opening " + path.string();
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW refuses a symlink at the log's name; O_APPEND places each write at the current
    // end.
    util::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return util::fail(opening, os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return util::fail(opening, os_error(errno));
    if (!S_ISREG(info.st_mode)) return util::fail(opening, util::Error("not a regular file"));
    if (info.st_uid != ::geteuid()) {
      return util::fail(opening, util::Error("owned by uid " + std::to_string(info.st_uid)));
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
      return util::fail(opening, os_error(errno));
    }
    // flock blocks until the lock is free; calls interrupted by a signal are retried, and other
    // errors fail.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return util::fail("locking " + path.string(), os_error(errno));
    }
    struct stat named {};
    // The name must still lead to the locked inode. If a rotation moved the file away in between,
    // the loop opens the name afresh, up to 8 times.
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
        named.st_ino == info.st_ino) {
      return fd;
    }
  }
  return util::fail(opening, util::Error("it keeps being replaced"));
}

fs::path rotated(const fs::path& path, int n) {
  return fs::path(path.string() + "." + std::to_string(n));
}

util::Status rotate(const fs::path& path) {
  // Shifts copies from the highest number down, so none is overwritten before it moves; e.g. with
  // KEPT_ROTATIONS at 3, .2 becomes .3, then .1 becomes .2. Missing copies are skipped, and rename
  // replaces the oldest.
  for (int n = KEPT_ROTATIONS - 1; n >= 1; --n) {
    if (::rename(rotated(path, n).c_str(), rotated(path, n + 1).c_str()) != 0 && errno != ENOENT) {
      return util::fail("rotating " + path.string(), os_error(errno));
    }
  }
  // The live file must exist here, so a failure to move it is not excused.
  if (::rename(path.c_str(), rotated(path, 1).c_str()) != 0) {
    return util::fail("rotating " + path.string(), os_error(errno));
  }
  return {};
}

util::Status write_line(int fd, const fs::path& path, std::string_view line) {
  for (;;) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return util::fail("writing " + path.string(), os_error(errno));
    // A short write is reported as an error and is not retried.
    if (static_cast<std::size_t>(written) != line.size()) {
      return util::fail("writing " + path.string(), util::Error("the disk took part of a line"));
    }
    return {};
  }
}

}  // namespace

util::Result<fs::path> state_dir() {
  // XDG_STATE_HOME counts only when it is an absolute path; HOME counts only when non-empty.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "tarnwick";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".local" / "state" / "tarnwick";
  }
  if (auto home = util::user_database_home()) return *home / ".local" / "state" / "tarnwick";
  return util::fail("could not determine a home directory for the audit log");
}

util::Result<fs::path> Log::dir() const {
  // A folder set on the Log takes precedence over the environment.
  if (dir_) return *dir_;
  return state_dir();
}

util::Result<fs::path> Log::path() const {
  auto folder = dir();
  if (!folder) return folder;
  return *folder / LOG_FILE;
}

util::Status Log::append(std::span<const Entry> entries) const {
  auto folder = dir();
  if (!folder) return util::fail(folder.error());
  if (auto made = make_private_dir(*folder); !made) return made;
  const fs::path file = *folder / LOG_FILE;
  std::vector<std::string> lines;
  // Total size of all the new lines, used to decide on rotation before anything is written.
  std::uintmax_t bytes = 0;
  for (const Entry& entry : entries) {
    lines.push_back(entry_line(entry));
    bytes += lines.back().size();
  }
  auto fd = open_locked(file);
  if (!fd) return util::fail(fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0)
    return util::fail("reading " + file.string(), os_error(errno));
  // An empty file is never rotated, so a batch larger than rotate_size_ still goes into it. E.g.
  // with a 1000-byte limit, 900 bytes on disk and 150 new bytes, 1050 exceeds the limit and the
  // file rotates first.
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) + bytes > rotate_size_) {
    if (auto moved = rotate(file); !moved) return moved;
    // Reopens the name that rotation left free and takes the lock on the new file.
    fd = open_locked(file);
    if (!fd) return util::fail(fd.error());
  }
  for (const std::string& line : lines) {
    if (auto written = write_line(fd->get(), file, line); !written) return written;
  }
  // The data is flushed to disk before success is reported.
  if (::fdatasync(fd->get()) != 0) return util::fail("syncing " + file.string(), os_error(errno));
  return {};
}

util::Result<std::vector<Entry>> Log::newest(std::size_t most) const {
  auto file = path();
  if (!file) return std::unexpected(std::move(file).error());
  std::vector<Entry> entries;
  struct stat info {};
  // A missing log counts as an empty history, not an error.
  if (::stat(file->c_str(), &info) != 0 && errno == ENOENT) return entries;
  auto text = util::read_file(*file, MOST_READ);
  if (!text) return util::fail("reading " + file->string(), std::move(text).error());
  std::string_view rest = *text;
  while (!rest.empty() && entries.size() < most) {
    // Drops one line feed per step, so the last line needs no line feed; e.g. "a\nb\n" yields b,
    // then a.
    if (rest.back() == '\n') rest.remove_suffix(1);
    const std::size_t start = rest.rfind('\n');
    const std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
    // Lines that don't parse, such as a torn one, are skipped and don't count toward most.
    if (auto entry = parse_entry_line(line)) entries.push_back(std::move(*entry));
    // rest keeps the line feed before the line just read; the next step removes it.
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start + 1);
  }
  return entries;
}

}  // namespace tarnwick::audit
