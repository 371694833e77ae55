/*
 * Keeps a masked prompt line as UTF-8 in a SecretBytes buffer that grows and shrinks only at its
 * end. Characters are encoded here on the stack, and byte and character counts come from the UTF-8
 * helpers.
 */
#include "textarea/secret_line.hpp"

#include "util/utf8.hpp"

namespace tarnwick::textarea {

void SecretLine::push(char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so each becomes U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  // Encoded on the stack and wiped, so no temporary string keeps a copy.
  char buf[4];
  std::size_t n = 0;
  // One to four bytes by range: e.g. U+00E9 is below 0x800 and gives 0xC0|0x03 = 0xC3, then
  // 0x80|0x29 = 0xA9.
  if (c < 0x80) {
    buf[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    buf[n++] = static_cast<char>(0xC0 | (c >> 6));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    buf[n++] = static_cast<char>(0xE0 | (c >> 12));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buf[n++] = static_cast<char>(0xF0 | (c >> 18));
    buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  bytes_.append(std::string_view(buf, n));
  util::wipe(buf, sizeof buf);
}

// last_char_size gives the byte length of the final character, so a multi-byte character is
// dropped whole.
void SecretLine::pop() { bytes_.drop_back(util::last_char_size(bytes_.view())); }

void SecretLine::append(std::string_view text) { bytes_.append(text); }

void SecretLine::append_single_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Each CR or LF is skipped as a separator and the pieces between go straight into the buffer:
    // "ab\r\ncd" appends "ab", an empty piece, then "cd".
    const std::size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) {
      bytes_.append(text.substr(start));
      break;
    }
    bytes_.append(text.substr(start, stop - start));
    start = stop + 1;
  }
}

std::size_t SecretLine::size_chars() const { return util::count_chars(bytes_.view()); }

}  // namespace tarnwick::textarea
