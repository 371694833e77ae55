/*
 * Decodes the build's hexadecimal release key and checks a detached Ed25519 signature of an
 * archive with libsodium. Both public functions go through decode_key, so a key that
 * check_release_key rejects gives the same error that verify_release would give. Every refusal is
 * built by refused, so the outer message never varies.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <array>

namespace tarnwick::update {
namespace {

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

util::Error refused(std::string reason) {
  return util::Error("release signature does not verify", util::Error(std::move(reason)));
}

util::Result<PublicKey> decode_key(std::string_view public_key_hex) {
  if (public_key_hex.empty()) return std::unexpected(refused("this build has no release key"));
  PublicKey key{};
  std::size_t key_size = 0;
  // The length is tested first. With exactly 64 digits, sodium_hex2bin must also succeed and fill
  // all 32 bytes, so a non-hex digit or a short decode is refused.
  if (public_key_hex.size() != key.size() * 2 ||
      sodium_hex2bin(key.data(), key.size(), public_key_hex.data(), public_key_hex.size(), nullptr,
                     &key_size, nullptr) != 0 ||
      key_size != key.size()) {
    return std::unexpected(refused("the build's release key is not a hexadecimal Ed25519 key"));
  }
  return key;
}

}  // namespace

util::Status check_release_key(std::string_view public_key_hex) {
  auto key = decode_key(public_key_hex);
  if (!key) return std::unexpected(key.error());
  return {};
}

util::Status verify_release(std::string_view archive, std::string_view signature,
                            std::string_view public_key_hex) {
  auto key = decode_key(public_key_hex);
  if (!key) return std::unexpected(key.error());
  if (signature.size() != crypto_sign_BYTES) {
    return std::unexpected(refused("the signature file does not hold a signature"));
  }
  // Initialisation happens only after the key and signature sizes pass. libsodium accepts repeated
  // calls to sodium_init.
  if (sodium_init() < 0) return std::unexpected(refused("libsodium could not be initialised"));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(archive.data()),
                                  archive.size(), key->data()) != 0) {
    return std::unexpected(refused("the archive does not match its signature"));
  }
  return {};
}

}  // namespace tarnwick::update
