/*
 * Reads whole regular files under a size limit, and looks up this user's home in the user
 * database. read_file checks the file type and size through fstat before reading, then counts
 * bytes as they arrive, so a file that grows past the limit still fails. Errors carry the system's
 * message.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "util/fd.hpp"

namespace tarnwick::util {
namespace {

Error system_reason(int code) { return Error(std::system_category().message(code)); }

Error too_large(std::size_t most) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  // The limit is shown in MiB when it is a whole number of them: 1048576 gives "larger than 1
  // MiB", while 1000 gives "larger than 1000 bytes".
  if (most % MIB == 0) return Error("larger than " + std::to_string(most / MIB) + " MiB");
  return Error("larger than " + std::to_string(most) + " bytes");
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t most) {
  // Non-blocking, so that a FIFO without a writer is refused instead of waited on.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(system_reason(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(system_reason(errno));
  if (S_ISDIR(st.st_mode)) return fail(system_reason(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error("not a regular file"));
  if (static_cast<std::uintmax_t>(st.st_size) > most) return fail(too_large(most));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_reason(errno));
    }
    // The check is written as a subtraction so it cannot overflow, even with the default limit of
    // the largest size_t.
    if (static_cast<std::size_t>(n) > most - bytes.size()) return fail(too_large(most));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::optional<std::filesystem::path> user_database_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small. The buffer doubles up to 1 MiB; past that, ERANGE
    // falls through and is treated as a failure.
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(entry.pw_dir);
  }
}

}  // namespace tarnwick::util
