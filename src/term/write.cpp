/*
 * Pushes a byte string to a descriptor until every byte has been accepted, and turns errno into
 * the message text of the errors it returns.
 */
#include "term/write.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarnwick::term {

std::string errno_text() { return std::strerror(errno); }

util::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full non-blocking descriptor waits in poll for room to write instead of spinning on
      // write.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return util::fail("write to terminal: " + errno_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tarnwick::term
