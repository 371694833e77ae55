#pragma once

#include <string_view>

#include "util/error.hpp"

namespace tarnwick::update {

// Whether the text is a usable public key (64 hexadecimal digits); the same error as below.
[[nodiscard]] util::Status check_release_key(std::string_view public_key_hex);

// Checks a detached Ed25519 signature (64 bytes) of the archive bytes against the public key
// given as 64 hexadecimal digits. Every failure is "release signature does not verify" over
// its reason.
[[nodiscard]] util::Status verify_release(std::string_view archive, std::string_view signature,
                                          std::string_view public_key_hex);

}  // namespace tarnwick::update
