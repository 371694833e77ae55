#pragma once

#include <string>
#include <string_view>

namespace tarnwick::util {

// Full Unicode lower-casing (e.g. "İ" becomes "i̇", two characters), locale independent.
std::string to_lower(std::string_view text);

}  // namespace tarnwick::util
