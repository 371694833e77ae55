/*
 * Counts this process's direct children with a given command name, read from each /proc entry's
 * stat line.
 */
#include "support/children.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tarnwick::testing {

std::size_t sleeping_children() { return children_named("sleep"); }

std::size_t children_named(std::string_view command) {
  // The stat line's second field is the command in parentheses, such as "(sleep)", so the whole
  // token is compared.
  const std::string wanted = "(" + std::string(command) + ")";
  std::size_t count = 0;
  std::error_code ec;
  // With the error code, a /proc that cannot be opened gives a count of zero instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state_letter;
    long parent = 0;
    // Entries that are not processes have no stat file, so the read fails and they are skipped.
    if (stat >> pid >> comm >> state_letter >> parent && comm == wanted &&
        parent == static_cast<long>(::getpid())) {
      ++count;
    }
  }
  return count;
}

}  // namespace tarnwick::testing
