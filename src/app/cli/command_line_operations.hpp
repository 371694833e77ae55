#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

// The operations of the command line that end the process without touching the terminal.
namespace tarnwick::app {

inline constexpr std::string_view PROGRAM_NAME = "tarnwick";

// The usage text on standard output.
[[nodiscard]] util::Status run_show_help();

// "tarnwick {version}" on standard output.
[[nodiscard]] util::Status run_show_version();

[[nodiscard]] util::Status run_export(const std::string& path);
[[nodiscard]] util::Status run_import(const std::string& path, bool replace);
[[nodiscard]] util::Status run_self_update();

}  // namespace tarnwick::app
