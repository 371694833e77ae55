/*
 * Lower-cases text without depending on the locale. Pure ASCII is folded byte by byte; anything
 * else is made valid UTF-8 and then lowered by ICU with the root locale.
 */
#include "util/lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.hpp"

namespace tarnwick::util {

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Invalid bytes become U+FFFD here, so ICU is only ever given well-formed UTF-8.
  const std::string valid = lossy_utf8(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(valid);
  unicode.toLower(icu::Locale::getRoot());
  unicode.toUTF8String(out);
  return out;
}

}  // namespace tarnwick::util
