#pragma once

#include <string>

namespace tarnwick::app {

// The text `tarnwick --help` prints: every option and command, the environment and the files.
[[nodiscard]] std::string usage_text();

}  // namespace tarnwick::app
