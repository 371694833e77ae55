/*
 * Gives the program's name as a compile-time string view, usable without any allocation.
 */
#pragma once

#include <string_view>

namespace tarnwick::app {

inline constexpr std::string_view PROGRAM_NAME = "tarnwick";

}  // namespace tarnwick::app
