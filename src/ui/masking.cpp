#include "ui/masking.hpp"

#include <fmt/format.h>

namespace tarnwick::ui {

std::uint32_t fnv1a_32(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string mask_host(std::string_view host) {
  return fmt::format("server-{:02}", fnv1a_32(host) % 100);
}

std::string mask_ip(std::string_view ip) {
  return fmt::format("192.0.2.{}", fnv1a_32(ip) % 254 + 1);
}

std::string mask_user(std::string_view /*user*/) { return "user"; }

std::string mask_key_name(std::size_t number) { return fmt::format("key-{}", number); }

}  // namespace tarnwick::ui
