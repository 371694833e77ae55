#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "store/records.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

// Key derivation and sealed cells: nonce (24 bytes) || ciphertext || Poly1305 tag (16 bytes),
// XChaCha20-Poly1305 under the master key with no associated data.
namespace tarnwick::vault {

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
// Smallest cell: the sealing of an empty plaintext.
inline constexpr std::size_t CELL_OVERHEAD = NONCE_BYTES + TAG_BYTES;

// Plaintext of the verifier; proves a typed master password without storing it.
inline constexpr std::string_view VERIFICATION_TEXT = "tarnwick vault ok";
static_assert(VERIFICATION_TEXT.size() == 17);

using MasterKey = util::SecretArray<KEY_BYTES>;

// Argon2id (version 0x13, 2 passes, 19456 KiB, 1 lane) of the password bytes exactly as given under
// a SALT_BYTES salt.
[[nodiscard]] util::Result<MasterKey> derive_vault_key(std::string_view password,
                                                       std::span<const unsigned char> salt);

// A fresh cell for the plaintext bytes; every call takes a new random nonce.
[[nodiscard]] util::Result<store::Blob> seal_secret(const MasterKey& key,
                                                    std::string_view plaintext);

// The plaintext of a cell; fails without decrypting anything unless the tag verifies.
[[nodiscard]] util::Result<util::SecretBytes> open_secret(const MasterKey& key,
                                                          std::span<const unsigned char> cell);

// As open_secret, for cells that hold a password: the plaintext must be valid UTF-8.
[[nodiscard]] util::Result<util::SecretBytes> open_secret_text(const MasterKey& key,
                                                               std::span<const unsigned char> cell);

// SALT_BYTES fresh bytes from the operating system's random source.
store::Blob random_salt();

}  // namespace tarnwick::vault
