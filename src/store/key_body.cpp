#include "store/key_body.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/sql.hpp"
#include "store/store.hpp"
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

util::Result<std::size_t> refresh_key_bodies(Store& store) {
  return sql::guarded([&]() -> std::size_t {
    // Lines that start with their type keep their second word: only the others are read.
    SQLite::Statement query(store.db(),
                            "SELECT id, key_line, key_body FROM authorized_keys "
                            "WHERE key_line NOT LIKE 'ssh-%' AND key_line NOT LIKE 'ecdsa-%' "
                            "AND key_line NOT LIKE 'sk-%'");
    std::vector<std::pair<std::int64_t, std::string>> changed;
    while (query.executeStep()) {
      const std::string line = sql::text(query.getColumn(1));
      const std::string_view body = key_body_of(line);
      if (body != sql::text(query.getColumn(2))) {
        changed.emplace_back(sql::integer(query.getColumn(0)), std::string(body));
      }
    }
    if (changed.empty()) return 0;
    SQLite::Transaction transaction(store.db());
    SQLite::Statement update(store.db(), "UPDATE authorized_keys SET key_body = ?2 WHERE id = ?1");
    for (const auto& [id, body] : changed) {
      sql::bind_int(update, 1, id);
      sql::bind_text(update, 2, body);
      sql::exec_and_reset(update);
    }
    transaction.commit();
    return changed.size();
  });
}

}  // namespace tarnwick::store
