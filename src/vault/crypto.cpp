/*
 * Wraps libsodium for the vault: it derives a master key from a password with Argon2id, makes
 * random salts, and seals or opens cells laid out as nonce || ciphertext || tag with
 * XChaCha20-Poly1305. Each entry point that depends on library initialisation goes through
 * sodium_ready first. seal_secret writes the three parts into one buffer at fixed offsets, and
 * open_secret reads them back at the same offsets. open_secret returns the plaintext only as
 * SecretBytes, and open_secret_text adds a UTF-8 check on top of it.
 */
#include "vault/crypto.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace tarnwick::vault {
namespace {

// These are the Argon2id passes and the memory in bytes (19456 KiB). Changing either value changes
// every key derived from the same password and salt, so existing verifiers would no longer match.
constexpr unsigned long long KDF_OPSLIMIT = 2;
constexpr std::size_t KDF_MEMLIMIT = 19456 * 1024;

// The header fixes these sizes as plain numbers, and these checks stop the build if they ever
// differ from what libsodium's cipher and pwhash use.
static_assert(KEY_BYTES == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(NONCE_BYTES == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(TAG_BYTES == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(SALT_BYTES == crypto_pwhash_SALTBYTES);

// ChaCha20's 32-bit block counter starts at 1 after the Poly1305 key block.
constexpr unsigned long long PLAINTEXT_LIMIT = (1ULL << 38) - 64;

// Shared message for a cell that is too short for a tag or whose tag fails. The two causes cannot
// be told apart, so the text names both.
constexpr std::string_view CORRUPT = "wrong master password or corrupt cell";

bool sodium_ready() {
  // sodium_init is idempotent; the static makes the first call happen once across threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

using WipedBuffer = std::vector<unsigned char, util::ZeroingAllocator<unsigned char>>;

}  // namespace

util::Result<MasterKey> derive_vault_key(std::string_view password,
                                         std::span<const unsigned char> salt) {
  if (!sodium_ready()) return util::fail("key derivation failed: crypto library unavailable");
  // crypto_pwhash reads exactly SALT_BYTES from salt.data(), so a shorter span must be refused
  // before the call.
  if (salt.size() != SALT_BYTES) {
    return util::fail("key derivation failed: salt is not " + std::to_string(SALT_BYTES) +
                      " bytes");
  }
  if (password.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
    return util::fail("key derivation failed: password too long");
  }
  MasterKey key;
  // errno is cleared so that a value left by an earlier call is not taken as the cause of this
  // failure.
  errno = 0;
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(),
                    KDF_OPSLIMIT, KDF_MEMLIMIT, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    // libsodium only reports -1; errno tells out-of-memory apart from rejected parameters.
    const int err = errno;
    if (err != 0) return util::fail(std::string("key derivation failed: ") + std::strerror(err));
    return util::fail("key derivation failed: password or parameters out of range");
  }
  return key;
}

store::Blob random_salt() {
  // The call is made only for its one-time initialisation, and its result is not checked here.
  static_cast<void>(sodium_ready());
  store::Blob salt(SALT_BYTES);
  randombytes_buf(salt.data(), salt.size());
  return salt;
}

util::Result<store::Blob> seal_secret(const MasterKey& key, std::string_view plaintext) {
  if (!sodium_ready()) return util::fail("encrypt failed: crypto library unavailable");
  // The bound is exclusive, so a plaintext of exactly PLAINTEXT_LIMIT bytes is refused too.
  if (plaintext.size() >= PLAINTEXT_LIMIT) {
    return util::fail("encrypt failed: plaintext too long");
  }
  // randombytes_buf cannot report a failure: libsodium aborts the process instead.
  store::Blob cell(NONCE_BYTES + plaintext.size() + TAG_BYTES);
  // For a 10-byte plaintext the cell is 50 bytes: the nonce at 0..23, the ciphertext at 24..33 and
  // the tag at 34..49.
  unsigned char* nonce = cell.data();
  unsigned char* ciphertext = nonce + NONCE_BYTES;
  unsigned char* tag = ciphertext + plaintext.size();
  randombytes_buf(nonce, NONCE_BYTES);
  unsigned long long tag_len = 0;
  // Detached mode writes the tag apart from the ciphertext, which lets it land directly after the
  // ciphertext in the same cell. A reported tag length other than TAG_BYTES counts as a failure
  // too.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
          ciphertext, tag, &tag_len, reinterpret_cast<const unsigned char*>(plaintext.data()),
          plaintext.size(), nullptr, 0, nullptr, nonce, key.data()) != 0 ||
      tag_len != TAG_BYTES) {
    return util::fail("encrypt failed: cipher refused the input");
  }
  return cell;
}

util::Result<util::SecretBytes> open_secret(const MasterKey& key,
                                            std::span<const unsigned char> cell) {
  // A cell shorter than a nonce is called truncated, while a cell with a whole nonce but no room
  // for a tag gets CORRUPT. Both checks run before the library is needed.
  if (cell.size() < NONCE_BYTES) return util::fail("sealed cell is truncated");
  if (cell.size() < CELL_OVERHEAD) return util::fail(std::string(CORRUPT));
  if (!sodium_ready()) return util::fail("decrypt failed: crypto library unavailable");
  // A 57-byte cell holds 57 - 40 = 17 bytes of plaintext, which is the length of the verification
  // text.
  const std::size_t length = cell.size() - CELL_OVERHEAD;
  const unsigned char* nonce = cell.data();
  const unsigned char* ciphertext = nonce + NONCE_BYTES;
  const unsigned char* tag = ciphertext + length;
  // One spare byte keeps data() non-null for an empty plaintext.
  WipedBuffer plain(length + 1);
  // libsodium verifies the tag in constant time before it decrypts anything.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
          plain.data(), nullptr, ciphertext, length, tag, nullptr, 0, nonce, key.data()) != 0) {
    return util::fail(std::string(CORRUPT));
  }
  util::SecretBytes secret;
  // Only the first length bytes are taken, so the spare byte never reaches the result.
  secret.append(std::string_view(reinterpret_cast<const char*>(plain.data()), length));
  return secret;
}

util::Result<util::SecretBytes> open_secret_text(const MasterKey& key,
                                                 std::span<const unsigned char> cell) {
  auto secret = open_secret(key, cell);
  if (!secret) return secret;
  // A cell that opens but holds bytes that are not UTF-8 fails with its own message, distinct from
  // CORRUPT.
  if (!util::is_valid_utf8(secret->view())) return util::fail("secret not valid UTF-8");
  return secret;
}

}  // namespace tarnwick::vault
