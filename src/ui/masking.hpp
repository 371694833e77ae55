#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// The text with every occurrence of a host name or address of the fleet (the servers of every
// tab) replaced by its masked form: an error or a note may name a server anywhere. An
// occurrence counts when no ASCII letter or digit continues it on either side ("web1" is not
// found in "web10"); letters compare without regard to ASCII case, as ssh lower-cases the
// names it reports; of two names starting at one place the longer wins.
std::string mask_fleet_names(std::string_view text, const std::vector<store::Tab>& tabs);

}  // namespace tarnwick::ui
