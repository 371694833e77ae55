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

namespace {

bool alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether name stands in text at i with nothing alphanumeric continuing it.
bool stands_at(std::string_view text, std::size_t i, std::string_view name) {
  if (name.empty() || name.size() > text.size() - i) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (lower(text[i + k]) != lower(name[k])) return false;
  }
  if (i > 0 && alnum(text[i - 1]) && alnum(name.front())) return false;
  const std::size_t end = i + name.size();
  return !(end < text.size() && alnum(text[end]) && alnum(name.back()));
}

}  // namespace

std::string mask_fleet_names(std::string_view text, const std::vector<store::Tab>& tabs) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Inside a run of letters and digits no name can start.
    if (i > 0 && alnum(text[i - 1]) && alnum(text[i])) {
      out += text[i++];
      continue;
    }
    const store::Server* found = nullptr;
    bool found_host = false;
    std::size_t length = 0;
    for (const store::Tab& tab : tabs) {
      for (const store::Server& server : tab.servers) {
        if (server.ssh_hostname.size() > length && stands_at(text, i, server.ssh_hostname)) {
          found = &server, found_host = true, length = server.ssh_hostname.size();
        }
        if (server.ip.size() > length && stands_at(text, i, server.ip)) {
          found = &server, found_host = false, length = server.ip.size();
        }
      }
    }
    if (found == nullptr) {
      out += text[i++];
      continue;
    }
    out += found_host ? mask_host(found->ssh_hostname) : mask_ip(found->ip);
    i += length;
  }
  return out;
}

}  // namespace tarnwick::ui
