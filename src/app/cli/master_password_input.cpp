#include "app/cli/master_password_input.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.hpp"

namespace tarnwick::app {
namespace {

// A master password is a line someone typed; anything longer is not the file meant.
constexpr std::size_t LONGEST_PASSWORD_FILE = 4096;

util::Error errno_error() { return util::Error(std::strerror(errno)); }

// Reads up to the first line end or the end of the input; false on a read error.
bool read_line(int fd, util::SecretBytes& line, std::size_t limit, bool& too_long) {
  char c = 0;
  while (true) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) return false;
    if (got < 0) return false;
    if (got == 0 || c == '\n') break;
    if (line.size() >= limit) {
      too_long = true;
      break;
    }
    line.push_back(c);
  }
  c = 0;  // the last byte read may be part of the password
  if (!line.empty() && line.view().back() == '\r') line.drop_back(1);
  return true;
}

}  // namespace

util::Result<util::SecretBytes> read_password_file(const std::string& path) {
  const std::string where = "password file " + path;
  util::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return util::fail("cannot open " + where, errno_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return util::fail("cannot read " + where, errno_error());
  if (!S_ISREG(info.st_mode)) return util::fail(where + " is not a regular file");
  if (info.st_uid != ::geteuid()) return util::fail(where + " is not owned by you");
  if ((info.st_mode & 077) != 0) {
    return util::fail(fmt::format("{} has mode {:04o}; make it private (chmod 600)", where,
                                  info.st_mode & 07777));
  }
  if (static_cast<std::size_t>(info.st_size) > LONGEST_PASSWORD_FILE) {
    return util::fail(where + " is too long for a password");
  }
  util::SecretBytes line;
  bool too_long = false;
  if (!read_line(fd.get(), line, LONGEST_PASSWORD_FILE, too_long)) {
    return util::fail("cannot read " + where, errno_error());
  }
  if (too_long) return util::fail(where + " is too long for a password");
  if (line.empty()) return util::fail(where + " holds no password on its first line");
  return line;
}

namespace {

// A line read on /dev/tty after the prompt, with echo as asked; the terminal's modes are put
// back before anything else happens, also when a signal ends the read (EINTR).
util::Result<util::SecretBytes> read_from_terminal(const std::string& prompt, bool echo) {
  util::Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return util::fail("no terminal to ask on");
  struct termios saved {};
  if (::tcgetattr(tty.get(), &saved) != 0)
    return util::fail("no terminal to ask on", errno_error());
  struct termios asking = saved;
  if (!echo) {
    asking.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    asking.c_lflag |= ECHONL;
  }
  if (::write(tty.get(), prompt.data(), prompt.size()) < 0 ||
      ::tcsetattr(tty.get(), TCSAFLUSH, &asking) != 0) {
    return util::fail("cannot ask on the terminal", errno_error());
  }
  util::SecretBytes line;
  bool too_long = false;
  const bool read = read_line(tty.get(), line, LONGEST_PASSWORD_FILE, too_long);
  const int read_errno = errno;
  int restored = 0;
  do {
    restored = ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
  } while (restored != 0 && errno == EINTR);
  // Echo left off would hide whatever is typed next; say so rather than carry on quietly.
  if (restored != 0) {
    return util::fail("cannot put the terminal's modes back (try 'stty sane')", errno_error());
  }
  if (!read) {
    errno = read_errno;
    return util::fail("reading the answer", errno_error());
  }
  if (too_long) return util::fail("the line typed is too long");
  return line;
}

}  // namespace

util::Result<util::SecretBytes> ask_password_on_terminal(const std::string& prompt) {
  auto typed = read_from_terminal(prompt, false);
  if (!typed) return util::fail("asking for the master password", std::move(typed.error()));
  return typed;
}

util::Result<std::string> ask_on_terminal(const std::string& prompt) {
  auto typed = read_from_terminal(prompt, true);
  if (!typed) return std::unexpected(std::move(typed.error()));
  return std::string(typed->view());
}

}  // namespace tarnwick::app
