/*
 * Converts between bytes and hex text, the form that sealed values and vault fields take in an
 * export file.
 */
#include "transfer/hex.hpp"

#include <fmt/core.h>

namespace tarnwick::transfer {
namespace {

// Returns the value of one hex digit in either case, or -1 for anything else.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(const std::vector<unsigned char>& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble comes first, so 0xa7 gives "a7".
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0x0f]);
  }
  return text;
}

util::Result<std::vector<unsigned char>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return util::fail("odd-length hex");
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    const int low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) {
      // The 1-based position of the first bad character of the pair, so "0g" reports position 2.
      const std::size_t at = high < 0 ? i : i + 1;
      return util::fail(
          "bad hex", util::Error(fmt::format("invalid hexadecimal digit at position {}", at + 1)));
    }
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

}  // namespace tarnwick::transfer
