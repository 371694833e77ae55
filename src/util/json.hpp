#pragma once

#include <optional>
#include <string>
#include <string_view>

// JSON string literals for the texts this program writes for other programs to read.
namespace tarnwick::util {

// A JSON string literal: quotes, backslashes and control characters escaped, invalid UTF-8
// replaced by U+FFFD.
std::string json_string(std::string_view text);
// The literal, or null without a text.
std::string json_or_null(const std::optional<std::string>& text);

}  // namespace tarnwick::util
