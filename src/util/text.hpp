#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::util {

// Unicode white space (tabs, line breaks, no-break and other spaces).
bool is_white_space(char32_t c);

// The length in bytes of the white-space character at text[pos]; 0 when there is none there.
std::size_t white_space_at(std::string_view text, std::size_t pos);

// The field at or after `pos`, white space before it skipped; `pos` moves past it. Empty when
// only white space is left.
std::string_view next_field(std::string_view text, std::size_t& pos);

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
