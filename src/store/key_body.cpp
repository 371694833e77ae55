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

namespace tarnwick::store {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The next whitespace-separated word at or after pos; pos moves past it.
std::string_view next_word(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && is_space(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !is_space(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

// The end of an options field starting at pos, as sshd reads it: it ends at the first blank
// outside double quotes, where a backslash escapes a quote. Nothing when a quote is left open.
std::optional<std::size_t> end_of_options(std::string_view line, std::size_t pos) {
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (quoted && c == '\\' && pos + 1 < line.size() && line[pos + 1] == '"') {
      ++pos;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && is_space(c)) {
      return pos;
    }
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

std::string_view key_body_of(std::string_view key_line) {
  std::size_t pos = 0;
  const std::string_view first = next_word(key_line, pos);
  const std::string_view second = next_word(key_line, pos);
  if (is_key_type(first)) return second;

  std::size_t start = 0;
  while (start < key_line.size() && is_space(key_line[start])) ++start;
  if (const std::optional<std::size_t> end = end_of_options(key_line, start)) {
    std::size_t after = *end;
    const std::string_view type = next_word(key_line, after);
    if (is_key_type(type)) return next_word(key_line, after);
  }
  return second;
}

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
