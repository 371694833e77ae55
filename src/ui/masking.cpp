#include "ui/masking.hpp"

#include <fmt/format.h>

#include <algorithm>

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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

FleetNames::FleetNames(const std::vector<store::Tab>& tabs) {
  // Host names first: they keep a name that is also somebody's address.
  for (const store::Tab& tab : tabs) {
    for (const store::Server& server : tab.servers) {
      if (!server.ssh_hostname.empty()) {
        masks_.try_emplace(lower(server.ssh_hostname), mask_host(server.ssh_hostname));
      }
    }
  }
  for (const store::Tab& tab : tabs) {
    for (const store::Server& server : tab.servers) {
      if (!server.ip.empty()) masks_.try_emplace(lower(server.ip), mask_ip(server.ip));
    }
  }
  for (const auto& [name, masked] : masks_) lengths_.push_back(name.size());
  std::sort(lengths_.begin(), lengths_.end(), std::greater<>());
  lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
}

std::string FleetNames::mask(std::string_view text) const {
  if (masks_.empty()) return std::string(text);
  const std::string folded = lower(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Inside a run of letters and digits no name can start.
    if (i > 0 && alnum(text[i - 1]) && alnum(text[i])) {
      out += text[i++];
      continue;
    }
    const std::string* found = nullptr;
    std::size_t length = 0;
    for (const std::size_t n : lengths_) {
      if (n > text.size() - i) continue;
      const std::size_t end = i + n;
      if (end < text.size() && alnum(text[end]) && alnum(text[end - 1])) continue;
      if (const auto hit = masks_.find(std::string_view(folded).substr(i, n));
          hit != masks_.end()) {
        found = &hit->second;
        length = n;
        break;
      }
    }
    if (found == nullptr) {
      out += text[i++];
      continue;
    }
    out += *found;
    i += length;
  }
  return out;
}

}  // namespace tarnwick::ui
