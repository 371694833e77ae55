/*
 * Decodes, validates and re-encodes UTF-8, and counts or cuts text by character. decode_char is
 * the core: it reads one character and returns U+FFFD with a size of one byte for any malformed
 * sequence. Callers therefore always advance and pick up again at the next byte. The lossy
 * functions and printable go through decode_char and encode_utf8_into, so what they produce is
 * valid UTF-8.
 */
#include "util/utf8.hpp"

#include <algorithm>

#include "util/columns.hpp"

namespace tarnwick::util {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Writes the UTF-8 bytes of c (U+FFFD for a surrogate or a value past U+10FFFF); their count.
std::size_t encode_utf8_into(char32_t c, char (&out)[4]) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form, so they become the three-byte
  // U+FFFD.
  if (c >= 0xD800 && c <= 0xDFFF) c = REPLACEMENT;
  if (c > 0x10FFFF) c = REPLACEMENT;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

DecodedChar decode_char(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  // Lead bytes C0 and C1 are left out because they could only start overlong two-byte forms. F5 to
  // FF are left out because they would start values past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {REPLACEMENT, 1};
  }
  // A sequence cut off by the end of the text counts as one bad byte. For example, "\xE2\x82"
  // decodes as two U+FFFD, since 0x82 is then no lead byte either.
  if (pos + len > text.size()) return {REPLACEMENT, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) return {REPLACEMENT, 1};
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below the minimum 0x800), values past U+10FFFF from
  // high F4 sequences, and encoded surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {REPLACEMENT, 1};
  return {c, len};
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  // Each malformed byte counts as one character.
  for (std::size_t pos = 0; pos < text.size(); ++n) pos += decode_char(text, pos).size;
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += decode_char(text, pos).size;
  return text.substr(0, pos);
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  // Compares display columns through text_columns, not characters, so n is a width. When cutting,
  // one column is left for the ellipsis: n = 5 keeps 4 columns and then adds "…".
  if (text_columns(text) <= n) return std::string(text);
  if (n == 0) return {};
  std::string out = take_columns(text, n - 1);
  out += "…";
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto [c, len] = decode_char(bytes, pos);
    // A genuine U+FFFD in the input decodes with size three, so only a one-byte replacement at a
    // non-ASCII byte marks the input as invalid.
    if (c == REPLACEMENT && len == 1 && static_cast<unsigned char>(bytes[pos]) >= 0x80) {
      return false;
    }
    pos += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8(bytes));
}

SecretBytes lossy_utf8_secret(std::string_view bytes) {
  SecretBytes out;
  out.reserve(bytes.size() * 3);  // U+FFFD takes three bytes for each invalid one
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return out;
  }
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto [c, len] = decode_char(bytes, pos);
    pos += len;
    char encoded[4];
    const std::size_t size = encode_utf8_into(c, encoded);
    out.append(std::string_view(encoded, size));
    // Zeros the stack copy of each encoded secret character.
    wipe(encoded, sizeof encoded);
  }
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // One code point per byte is an upper bound, because every character takes at least one byte.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, len] = decode_char(text, pos);
    out.push_back(c);
    pos += len;
  }
  return out;
}

std::string encode_utf8(char32_t c) {
  char encoded[4];
  return std::string(encoded, encode_utf8_into(c, encoded));
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) out += encode_utf8(c);
  return out;
}

std::size_t last_char_size(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t start = text.size() - 1;
  // Steps back over at most three continuation bytes, the most a four-byte character has after its
  // lead byte.
  while (start > 0 && text.size() - start < 4 &&
         is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  // Only a well-formed final character counts as one unit; otherwise drop a single byte.
  auto [c, len] = decode_char(text, start);
  // For example, in "a\x82" the scan stops at 'a', which decodes with size 1 and ends before the
  // end of the text, so 1 is returned.
  if (start + len == text.size()) return len;
  return 1;
}

std::string printable(std::string_view text) {
  // Text made only of printable ASCII is returned as it is. Otherwise each decoded character, with
  // bad bytes as U+FFFD, is passed through drawable and re-encoded.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, len] = decode_char(text, pos);
    out += encode_utf8(drawable(c));
    pos += len;
  }
  return out;
}

}  // namespace tarnwick::util
