#include "store/key_parts.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace tarnwick::store {
namespace {

// The end of an options field starting at pos, as sshd reads it: it ends at the first blank
// outside double quotes, where a backslash escapes a quote. Nothing when a quote is left open.
std::optional<std::size_t> end_of_options(std::string_view line, std::size_t pos) {
  bool quoted = false;
  while (pos < line.size()) {
    const char c = line[pos];
    if (quoted && c == '\\' && pos + 1 < line.size() && line[pos + 1] == '"') {
      pos += 2;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && util::white_space_at(line, pos) > 0) {
      return pos;
    }
    ++pos;
  }
  if (quoted) return std::nullopt;
  return pos;
}

}  // namespace

bool is_key_type(std::string_view word) {
  constexpr std::array<std::string_view, 5> PREFIXES{"ssh-", "ecdsa-sha2-", "sk-ssh-",
                                                     "sk-ecdsa-sha2-", "webauthn-sk-"};
  for (const std::string_view prefix : PREFIXES) {
    if (word.size() > prefix.size() && word.starts_with(prefix)) return true;
  }
  return false;
}

KeyLineParts split_key_line(std::string_view line) {
  KeyLineParts parts;
  std::size_t pos = 0;
  parts.type = util::next_field(line, pos);
  if (parts.type.empty()) return parts;
  if (!is_key_type(parts.type)) {
    const auto start = static_cast<std::size_t>(parts.type.data() - line.data());
    if (const std::optional<std::size_t> end = end_of_options(line, start)) {
      std::size_t after = *end;
      const std::string_view type = util::next_field(line, after);
      if (is_key_type(type)) {
        parts.options = line.substr(start, *end - start);
        parts.type = type;
        pos = after;
      }
    }
  }
  parts.body = util::next_field(line, pos);
  parts.comment = util::trim(line.substr(pos));
  return parts;
}

std::string joined_comment(std::string_view comment) {
  std::string joined;
  std::size_t pos = 0;
  for (std::string_view word = util::next_field(comment, pos); !word.empty();
       word = util::next_field(comment, pos)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return joined;
}

std::string_view key_body_of(std::string_view key_line) { return split_key_line(key_line).body; }

}  // namespace tarnwick::store
