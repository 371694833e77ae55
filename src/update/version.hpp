#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Release version numbers and the versions document of the release server.
namespace tarnwick::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const Version&) const = default;
};

// Three dot-separated unsigned 64-bit decimal parts, each with an optional leading "+". The
// text is split at its first two dots only, so "1.2.3.4" has the unparsable third part "3.4".
std::optional<Version> parse_version(std::string_view text);

// The text of the first "version" key after the first "platform" key (both in double quotes)
// of the versions document, or nothing when either key or a quote of the value is missing.
std::optional<std::string> find_platform_version(std::string_view document,
                                                 std::string_view platform);

// The announced version's text when the document names one newer than the running version.
std::optional<std::string> newer_release(std::string_view running_version,
                                         std::string_view document, std::string_view platform);

}  // namespace tarnwick::update
