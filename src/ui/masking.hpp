#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/records.hpp"

// Incognito mode: stable stand-ins for host names, addresses, login users and key names, used
// for display and column widths only.
namespace tarnwick::ui {

// 32-bit FNV-1a over the bytes (offset basis 2166136261, prime 16777619).
std::uint32_t fnv1a_32(std::string_view bytes);

// "server-NN", NN the hash modulo 100 with two digits.
std::string mask_host(std::string_view host);
// "192.0.2.N", N the hash modulo 254 plus 1.
std::string mask_ip(std::string_view ip);
// Always "user".
std::string mask_user(std::string_view user);
// "key-{number}", number counted from 1 in keyring order.
std::string mask_key_name(std::size_t number);

// The names of the fleet, looked up to mask every occurrence in a text: an error, a status or a
// typed value may name a server, a login user or a key anywhere. Host names and addresses of
// every tab's servers compare without regard to ASCII case, as ssh lower-cases the names it
// reports; login users (of tabs and servers, root apart) and keyring key names compare exactly.
// An occurrence counts when no ASCII letter or digit continues it on either side ("web1" is not
// found in "web10"); of two names starting at one place the longer wins; a name that is both a
// host name and an address is masked as a host name. A server's own name, which the fleet does
// not store, is masked where sudo reports it cannot resolve it.
class FleetNames {
 public:
  explicit FleetNames(const std::vector<store::Tab>& tabs,
                      const std::vector<store::KeyringKey>& keyring = {});
  std::string mask(std::string_view text) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Masks = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
  // The longest name of either map that starts at text[i], with its length.
  std::pair<const std::string*, std::size_t> longest_at(std::string_view text,
                                                        std::string_view folded,
                                                        std::size_t i) const;
  // Lower-cased host name or address to its masked form.
  Masks folded_;
  // Login user or key name, as stored, to its masked form.
  Masks exact_;
  // The lengths of the names of both maps, longest first.
  std::vector<std::size_t> lengths_;
};

}  // namespace tarnwick::ui
