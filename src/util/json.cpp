#include "util/json.hpp"

#include "util/utf8.hpp"

namespace tarnwick::util {

std::string json_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : lossy_utf8(text)) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (const auto byte = static_cast<unsigned char>(c); byte < 0x20) {
          quoted += "\\u00";
          quoted.push_back(HEX[byte >> 4]);
          quoted.push_back(HEX[byte & 0xf]);
        } else {
          quoted.push_back(c);
        }
    }
  }
  quoted.push_back('"');
  return quoted;
}

std::string json_or_null(const std::optional<std::string>& text) {
  return text ? json_string(*text) : std::string("null");
}

}  // namespace tarnwick::util
