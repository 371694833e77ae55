#pragma once

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace tarnwick::util {

// The whole content of a file; the error is the system's description of what went wrong.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace tarnwick::util
