/*
 * Program name and version constants, as compile-time string views.
 */
#pragma once

#include <string_view>

namespace tarnwick::app {

inline constexpr std::string_view PROGRAM_NAME = "tarnwick";
inline constexpr std::string_view VERSION = "0.1.17";

}  // namespace tarnwick::app
