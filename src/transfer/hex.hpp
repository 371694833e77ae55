#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tarnwick::transfer {

// Lowercase, two digits per byte, no separators.
std::string to_hex(const std::vector<unsigned char>& bytes);

// Accepts both cases; fails with "odd-length hex" or "bad hex" (over the offending pair).
[[nodiscard]] util::Result<std::vector<unsigned char>> from_hex(std::string_view text);

}  // namespace tarnwick::transfer
