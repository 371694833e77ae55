#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::util {

// Unicode white space (tabs, line breaks, no-break and other spaces).
bool is_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim(std::string_view text);

// The fields between runs of white space; none for a blank text.
std::vector<std::string_view> split_whitespace(std::string_view text);
// The same into `fields` (cleared first), for callers that split many texts with one list.
void split_whitespace(std::string_view text, std::vector<std::string_view>& fields);

// The lines of a text: split at "\n", one "\r" before it dropped. A final line feed does not
// start another line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tarnwick::util
