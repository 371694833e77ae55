#pragma once

#include <string_view>

#include "util/error.hpp"

namespace tarnwick::term {

// Writes all bytes to fd (normally in one write call), retrying after interruptions and
// short writes.
[[nodiscard]] util::Status write_all(int fd, std::string_view bytes);

// Text of the current errno, e.g. "Input/output error".
std::string errno_text();

}  // namespace tarnwick::term
