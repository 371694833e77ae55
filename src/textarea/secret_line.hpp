#pragma once

#include <cstddef>
#include <string_view>

#include "util/secret.hpp"

namespace tarnwick::textarea {

// The masked line of a password prompt: appended to and shortened only at its end, never
// shown. Its bytes are wiped when cleared, shortened, moved from or destroyed.
class SecretLine {
 public:
  SecretLine() = default;

  // Appends one character (an invalid code point becomes U+FFFD).
  void push(char32_t c);
  // Removes the last character, however many bytes it takes; nothing when empty.
  void pop();
  // Appends UTF-8 text as it is.
  void append(std::string_view text);
  // Appends the text without its carriage returns and line feeds, for a paste into the
  // one-line prompt, without making an unwiped copy of it.
  void append_single_line(std::string_view text);
  // Wipes the buffer and empties it.
  void clear() { bytes_.clear(); }

  std::string_view text() const { return bytes_.view(); }
  const util::SecretBytes& bytes() const { return bytes_; }
  // Number of characters, for drawing one mask symbol per character.
  std::size_t size_chars() const;
  bool empty() const { return bytes_.empty(); }

 private:
  util::SecretBytes bytes_;
};

}  // namespace tarnwick::textarea
