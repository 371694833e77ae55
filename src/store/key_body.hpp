#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.hpp"

namespace tarnwick::store {

// Whether the word names an OpenSSH public-key type ("ssh-ed25519", "ecdsa-sha2-nistp256",
// "sk-ssh-ed25519@openssh.com", a certificate type, ...).
bool is_key_type(std::string_view word);

// The body stored for an authorized-key line: the field after the key type, also when options
// stand before the type (`from="10.0.0.0/8" ssh-ed25519 AAAA… c`, quoted options holding
// spaces included). A line with no recognisable key type keeps the plain rule: its second
// word, empty with fewer than two.
std::string_view key_body_of(std::string_view key_line);

class Store;

// Brings the stored bodies of key lines that do not start with their key type (lines with
// options, stored before options were read) in line with key_body_of. Writes only the rows
// that differ, in one transaction; the number of rows changed.
[[nodiscard]] util::Result<std::size_t> refresh_key_bodies(Store& store);

}  // namespace tarnwick::store
