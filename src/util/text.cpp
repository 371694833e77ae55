/*
 * Handles Unicode white space in UTF-8 text. white_space_at decodes one character and asks
 * is_white_space; next_field, trim and the split functions are built on it. Invalid bytes decode
 * to U+FFFD, which is not white space, so they stay inside fields. Every result is a view into the
 * input, valid only as long as that text lives.
 */
#include "util/text.hpp"

#include "util/utf8.hpp"

namespace tarnwick::util {

std::size_t white_space_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto b = static_cast<unsigned char>(text[pos]);
  // ASCII bytes are decided without decoding.
  if (b < 0x80) return is_white_space(b) ? 1 : 0;
  const auto [c, size] = decode_char(text, pos);
  return is_white_space(c) ? size : 0;
}

std::string_view next_field(std::string_view text, std::size_t& pos) {
  // Key lines are split with this on every load: ASCII, the usual case, is decided inline, and
  // the position is kept local, since each byte read could otherwise alias it.
  const auto ascii_blank = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
  std::size_t at = pos;
  while (at < text.size()) {
    const auto b = static_cast<unsigned char>(text[at]);
    // Non-ASCII bytes still go through decoding, because several Unicode spaces, such as U+00A0,
    // take more than one byte.
    const std::size_t n = b < 0x80 ? (ascii_blank(b) ? 1 : 0) : white_space_at(text, at);
    if (n == 0) break;
    at += n;
  }
  const std::size_t start = at;
  while (at < text.size()) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      if (ascii_blank(b)) break;
      ++at;
    } else {
      if (white_space_at(text, at) > 0) break;
      at += decode_char(text, at).size;
    }
  }
  pos = at;
  return text.substr(start, at - start);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = white_space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back one character. If the bytes there are not white space of exactly that size,
    // trimming stops, so a stray continuation byte also ends the trim.
    const std::size_t n = last_char_size(text.substr(start, end - start));
    if (white_space_at(text, end - n) != n) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> fields;
  split_whitespace(text, fields);
  return fields;
}

void split_whitespace(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t pos = 0;
  // An empty field can only mean that nothing but white space was left, because any other
  // remaining byte always makes the field at least one byte long.
  for (std::string_view field = next_field(text, pos); !field.empty();
       field = next_field(text, pos)) {
    fields.push_back(field);
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a line that ends in "\n" loses its "\r"; a final line without a line feed keeps it. For
    // example, "a\r\nb\r" gives "a" and "b\r".
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // After a final "\n", start equals the size, so no empty line follows: "a\n" gives one line.
    start = end + 1;
  }
  return lines;
}

}  // namespace tarnwick::util
