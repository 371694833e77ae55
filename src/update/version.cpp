/*
 * Parses three-part version numbers and pulls the announced version for one platform out of the
 * versions document by plain text search, not by a JSON parser. newer_release ties the two
 * together: it returns the announced text only when both versions parse and the announced one
 * compares greater, field by field with major first.
 */
#include "update/version.hpp"

#include <fmt/core.h>

#include <limits>

namespace tarnwick::update {
namespace {

std::optional<std::uint64_t> parse_part(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This is the overflow guard: value * 10 + digit fits in 64 bits only while value <= (MAX -
    // digit) / 10. For example, 18446744073709551616 fails at its last digit, because
    // 1844674407370955161 > 1844674407370955160.
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_part(text.substr(0, first));
  const auto minor = parse_part(text.substr(first + 1, second - first - 1));
  const auto patch = parse_part(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

std::optional<std::string> find_platform_version(std::string_view document,
                                                 std::string_view platform) {
  const std::string platform_key = fmt::format("\"{}\"", platform);
  const std::size_t platform_at = document.find(platform_key);
  if (platform_at == std::string_view::npos) return std::nullopt;
  const std::size_t key_at = document.find("\"version\"", platform_at + platform_key.size());
  if (key_at == std::string_view::npos) return std::nullopt;
  // Nine is the length of the quoted key "version", so the search for the value's opening quote
  // starts just past it. Whatever lies between, such as the colon, is skipped unchecked.
  const std::size_t open = document.find('"', key_at + 9);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = document.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(document.substr(open + 1, close - open - 1));
}

std::optional<std::string> newer_release(std::string_view running_version,
                                         std::string_view document, std::string_view platform) {
  const auto running = parse_version(running_version);
  if (!running) return std::nullopt;
  auto announced = find_platform_version(document, platform);
  if (!announced) return std::nullopt;
  const auto version = parse_version(*announced);
  // An equal version counts as not newer, so it raises no notice. Running 1.4.0 against an
  // announced 1.10.0 compares minor 4 < 10 and returns "1.10.0".
  if (!version || *version <= *running) return std::nullopt;
  return announced;
}

}  // namespace tarnwick::update
