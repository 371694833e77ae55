/*
 * Parses authorized-key lines into options, type, body and comment, and computes the SHA-256
 * fingerprint of a base64 body with libsodium. split_key_line takes the first field as the type.
 * Only when that word is not a key type does it try reading the word as an options field, and it
 * accepts that reading only if a key type follows. joined_comment and key_body_of build on the
 * same field splitting.
 */
#include "store/key_parts.hpp"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace tarnwick::store {
namespace {

// The end of an options field starting at pos, as sshd reads it: it ends at the first blank
// outside double quotes, where a backslash escapes a quote. Nothing when a quote is left open.
std::optional<std::size_t> end_of_options(std::string_view line, std::size_t pos) {
  bool quoted = false;
  while (pos < line.size()) {
    const char c = line[pos];
    // Inside quotes, a backslash before a quote skips both, so the escaped quote does not close
    // the string; a backslash anywhere else is an ordinary byte.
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
  // An unclosed quote means the field has no end, and the caller then keeps the plain reading.
  if (quoted) return std::nullopt;
  return pos;
}

}  // namespace

bool is_key_type(std::string_view word) {
  constexpr std::array<std::string_view, 5> PREFIXES{"ssh-", "ecdsa-sha2-", "sk-ssh-",
                                                     "sk-ecdsa-sha2-", "webauthn-sk-"};
  for (const std::string_view prefix : PREFIXES) {
    // The word must be longer than the prefix, so a bare "ssh-" is not a type.
    if (word.size() > prefix.size() && word.starts_with(prefix)) return true;
  }
  return false;
}

KeyLineParts split_key_line(std::string_view line) {
  KeyLineParts parts;
  std::size_t pos = 0;
  parts.type = util::next_field(line, pos);
  // An empty line, or one with no field, returns with every part empty.
  if (parts.type.empty()) return parts;
  if (!is_key_type(parts.type)) {
    const auto start = static_cast<std::size_t>(parts.type.data() - line.data());
    if (const std::optional<std::size_t> end = end_of_options(line, start)) {
      std::size_t after = *end;
      const std::string_view type = util::next_field(line, after);
      if (is_key_type(type)) {
        // For example, in `from="a b" ssh-ed25519 AAAA c` the options end at the blank after the
        // closing quote, and the type becomes ssh-ed25519. Without a key type, pos is unchanged
        // and the first word stays the type.
        parts.options = line.substr(start, *end - start);
        parts.type = type;
        pos = after;
      }
    }
  }
  parts.body = util::next_field(line, pos);
  // The comment is the trimmed rest after the body, with its inner spacing kept as written.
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

std::optional<std::string> sha256_fingerprint(std::string_view body) {
  if (body.empty()) return std::nullopt;
  // Every 4 base64 characters decode to at most 3 bytes; the extra 3 cover a final partial group.
  std::vector<unsigned char> blob(body.size() / 4 * 3 + 3);
  std::size_t blob_size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(blob.data(), blob.size(), body.data(), body.size(), nullptr, &blob_size,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != body.data() + body.size()) {
    return std::nullopt;
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), blob.data(), blob_size);
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      encoded{};
  sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_bin2base64 leaves the text NUL-terminated. A 32-byte digest encodes to 44 characters
  // ending in one '=', and stripping it leaves 43.
  std::string text(encoded.data());
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

}  // namespace tarnwick::store
