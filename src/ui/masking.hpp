#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The host names and addresses of the fleet (the servers of every tab), looked up to mask
// every occurrence in a text: an error or a note may name a server anywhere. An occurrence
// counts when no ASCII letter or digit continues it on either side ("web1" is not found in
// "web10"); letters compare without regard to ASCII case, as ssh lower-cases the names it
// reports; of two names starting at one place the longer wins; a name that is both a host
// name and an address is masked as a host name.
class FleetNames {
 public:
  explicit FleetNames(const std::vector<store::Tab>& tabs);
  std::string mask(std::string_view text) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Lower-cased name to its masked form.
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> masks_;
  // The lengths of the names, longest first.
  std::vector<std::size_t> lengths_;
};

}  // namespace tarnwick::ui
