#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace tarnwick::util {

// The whole content of a regular file of at most `most` bytes. Anything else (a FIFO, a
// device, a directory) is refused at once without being read or waited on, and so is a file
// larger than `most`, also one that grows past it while it is read. The error is the system's
// description of what went wrong, or which of these it was.
[[nodiscard]] Result<std::string> read_file(
    const std::filesystem::path& path, std::size_t most = std::numeric_limits<std::size_t>::max());

// This user's home as the user database has it, which ssh also uses: $HOME may differ.
// Nothing when there is no entry or it names no home.
std::optional<std::filesystem::path> user_database_home();

}  // namespace tarnwick::util
