/*
 * Chooses where ssh keeps the connection-sharing socket and builds the ControlMaster, ControlPath
 * and ControlPersist options, or options that turn sharing off. The home path is tried first, then
 * a per-user folder under XDG_RUNTIME_DIR, then one under /tmp. control_command uses the same
 * options, so its "-O" operation reaches the socket that a run used.
 */
#include "executor/ssh_control.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnwick::executor {
namespace {

constexpr std::string_view DEFAULT_PATH = "~/.ssh/tarnwick-cm-%C";
constexpr std::string_view DEFAULT_SUFFIX = "/.ssh/tarnwick-cm-";
constexpr std::string_view FOLDER_NAME = "/cm-%C";
constexpr std::string_view FOLDER_SUFFIX = "/cm-";
// sun_path holds 108 bytes with the terminating zero.
constexpr std::size_t MAX_SOCKET_PATH = 107;
// %C is a hex SHA-1; ssh adds "." and 16 random characters to the master's path.
constexpr std::size_t HASH_AND_TEMP = 40 + 17;

bool fits(std::string_view dir, std::string_view suffix) {
  // For example, a home of "/home/user" (10 bytes) with the 18-byte suffix and 57 gives 85, which
  // fits; any home longer than 32 bytes does not.
  return dir.size() + suffix.size() + HASH_AND_TEMP <= MAX_SOCKET_PATH;
}

// Characters ssh's option parser passes through untouched and that ssh does not expand.
bool plain_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Created 0700 when missing; usable only as a real directory of ours closed to everyone else.
bool private_folder(const std::string& dir) {
  // An existing entry is acceptable here; lstat then checks what it actually is.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow a symlink, so a link to a directory fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Group or other permission bits are removed; a failed chmod rejects the folder.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::vector<std::string> sharing(std::string path) {
  return {"-o", "ControlMaster=auto", "-o", "ControlPath=" + std::move(path),
          "-o", "ControlPersist=60s"};
}

std::optional<std::string> user_home() {
  // If the entry does not fit this buffer, getpwuid_r fails and the home is treated as unknown.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::vector<std::string> control_options_for(std::optional<std::string_view> home,
                                             const std::vector<std::string>& private_folders) {
  // The home itself is not passed through plain_path, because the path handed to ssh uses "~" and
  // ssh expands it.
  if (home && fits(*home, DEFAULT_SUFFIX)) return sharing(std::string(DEFAULT_PATH));
  for (const std::string& folder : private_folders) {
    if (!plain_path(folder) || !fits(folder, FOLDER_SUFFIX)) continue;
    if (private_folder(folder)) return sharing(folder + std::string(FOLDER_NAME));
  }
  // No location fits, so each run opens its own connection.
  return {"-o", "ControlMaster=no", "-o", "ControlPath=none"};
}

std::vector<std::string> control_options() {
  std::vector<std::string> folders;
  // An empty XDG_RUNTIME_DIR is treated like an unset one.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    folders.push_back(std::string(runtime) + "/tarnwick");
  }
  folders.push_back("/tmp/tarnwick-" + std::to_string(::getuid()));
  const std::optional<std::string> home = user_home();
  return control_options_for(home ? std::optional<std::string_view>(*home) : std::nullopt, folders);
}

std::vector<std::string> control_command(std::string_view operation, std::string_view login_user,
                                         std::string_view host) {
  std::vector<std::string> argv{"ssh"};
  for (std::string& option : control_options()) argv.push_back(std::move(option));
  for (std::string_view arg : {std::string_view("-O"), operation, std::string_view("-l"),
                               login_user, std::string_view("--"), host}) {
    argv.emplace_back(arg);
  }
  return argv;
}

}  // namespace tarnwick::executor
