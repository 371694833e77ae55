#include "ui/masking.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::ui {

// Each byte is taken as unsigned char, so bytes above 0x7F are not sign-extended. The multiply
// wraps modulo 2^32.
std::uint32_t fnv1a_32(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string mask_host(std::string_view host) {
  // Two-digit padding gives every masked host name the same width: a hash that is 7 modulo 100
  // yields "server-07".
  return fmt::format("server-{:02}", fnv1a_32(host) % 100);
}

std::string mask_ip(std::string_view ip) {
  // Adding 1 keeps N within 1 to 254.
  return fmt::format("192.0.2.{}", fnv1a_32(ip) % 254 + 1);
}

std::string mask_user(std::string_view /*user*/) { return "user"; }

std::string mask_key_name(std::size_t number) { return fmt::format("key-{}", number); }

namespace {

bool alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only ASCII letters change, so the lowered text keeps the original's length and mask can index
// both with one position.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// sudo names the server's own host name here; the fleet knows it only by its ssh name.
constexpr std::string_view UNRESOLVED_HOST = "unable to resolve host ";

FleetNames::FleetNames(const std::vector<store::Tab>& tabs,
                       const std::vector<store::KeyringKey>& keyring) {
  // Host names first: they keep a name that is also somebody's address.
  for (const store::Tab& tab : tabs) {
    for (const store::Server& server : tab.servers) {
      if (!server.ssh_hostname.empty()) {
        // try_emplace keeps the first entry for a key, so an equal address below cannot replace a
        // host name. Of host names that differ only in case, the first one met sets the mask.
        folded_.try_emplace(lower(server.ssh_hostname), mask_host(server.ssh_hostname));
      }
    }
  }
  for (const store::Tab& tab : tabs) {
    for (const store::Server& server : tab.servers) {
      if (!server.ip.empty()) folded_.try_emplace(lower(server.ip), mask_ip(server.ip));
    }
  }
  // Every server has root: masking it would hide nothing and cost the root account its row.
  const auto add_user = [this](std::string_view user) {
    if (!user.empty() && user != "root") exact_.try_emplace(std::string(user), mask_user(user));
  };
  for (const store::Tab& tab : tabs) {
    add_user(tab.ssh_user);
    for (const store::Server& server : tab.servers) {
      add_user(server.login_user);
      if (server.ssh_user) add_user(*server.ssh_user);
    }
  }
  for (std::size_t i = 0; i < keyring.size(); ++i) {
    // A key name equal to a login user keeps the user's mask, because users were entered first.
    if (!keyring[i].name.empty()) exact_.try_emplace(keyring[i].name, mask_key_name(i + 1));
  }
  for (const auto& [name, masked] : folded_) lengths_.push_back(name.size());
  for (const auto& [name, masked] : exact_) lengths_.push_back(name.size());
  // Sorted descending without repeats, so longest_at tries each length once, longest first:
  // lengths 5, 12, 5, 3 give 12, 5, 3.
  std::sort(lengths_.begin(), lengths_.end(), std::greater<>());
  lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
}

std::pair<const std::string*, std::size_t> FleetNames::longest_at(std::string_view text,
                                                                  std::string_view folded,
                                                                  std::size_t i) const {
  for (const std::size_t n : lengths_) {
    if (n > text.size() - i) continue;
    const std::size_t end = i + n;
    // Rejects a match whose last character and the character after it are both letters or digits,
    // so "web1" is not taken in "web10". The caller checks the start side.
    if (end < text.size() && alnum(text[end]) && alnum(text[end - 1])) continue;
    // Folded names are tried before exact names of the same length.
    if (const auto hit = folded_.find(folded.substr(i, n)); hit != folded_.end()) {
      return {&hit->second, n};
    }
    if (const auto hit = exact_.find(text.substr(i, n)); hit != exact_.end()) {
      return {&hit->second, n};
    }
  }
  return {nullptr, 0};
}

std::string FleetNames::mask(std::string_view text) const {
  const std::string folded = lower(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The prefix matches case-sensitively. The word after it, up to a blank or colon, gets its
    // fleet mask or else a hashed one: in "unable to resolve host db7: ...", "db7" is replaced. If
    // a separator follows at once, nothing is masked and scanning goes on.
    if (text.substr(i).starts_with(UNRESOLVED_HOST)) {
      out += UNRESOLVED_HOST;
      i += UNRESOLVED_HOST.size();
      const std::size_t end = std::min(text.find_first_of(" \t\r\n:", i), text.size());
      if (end > i) {
        const std::string_view name = text.substr(i, end - i);
        const auto known = folded_.find(std::string_view(folded).substr(i, end - i));
        out += known != folded_.end() ? known->second : mask_host(name);
        i = end;
      }
      continue;
    }
    // Inside a run of letters and digits no name can start.
    if (lengths_.empty() || (i > 0 && alnum(text[i - 1]) && alnum(text[i]))) {
      // Bytes are copied one at a time, so a multibyte UTF-8 character passes through intact over
      // several steps.
      out += text[i++];
      continue;
    }
    const auto [found, length] = longest_at(text, folded, i);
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
