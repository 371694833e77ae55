#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/secret.hpp"

namespace tarnwick::util {

// One decoded character and the number of bytes it took.
struct DecodedChar {
  char32_t c;
  std::size_t size;
};

// Decodes the character at text[pos] (pos < text.size()); an invalid sequence yields U+FFFD
// and takes one byte.
DecodedChar decode_char(std::string_view text, std::size_t pos);

// Characters (Unicode scalar values), neither bytes nor columns.
std::size_t count_chars(std::string_view text);

// The text unchanged when it takes at most n terminal columns, else the glyphs that fit in
// n - 1 columns and "…" (a wide glyph that does not fit is left out whole). Every width limit
// of the screens goes through here.
std::string truncate_chars(std::string_view text, std::size_t n);

// The first n characters of the text (all of it when shorter).
std::string_view take_chars(std::string_view text, std::size_t n);

bool is_valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The same, for text that may be a secret: no copy of it is left in freed memory.
SecretBytes lossy_utf8_secret(std::string_view bytes);

// Decodes lossily (invalid sequences become U+FFFD).
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(char32_t c);
std::string encode_utf8(std::u32string_view text);

// Byte length of the last character of the text (0 for an empty text).
std::size_t last_char_size(std::string_view text);

// Control characters (C0, DEL, C1), bidirectional controls and the other invisible format
// characters replaced by U+FFFD and invalid UTF-8 repaired, so that text from outside can be
// drawn without sending anything to the terminal but glyphs (see is_drawable).
std::string printable(std::string_view text);

}  // namespace tarnwick::util
