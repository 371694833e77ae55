/*
 * Tests the vault's sealing primitives. A cell is a random nonce, then the XChaCha20-Poly1305
 * ciphertext, then the tag, with no associated data. Opening rejects short, altered or foreign
 * cells with fixed messages. Known answers tie the AEAD call and the Argon2id key derivation to
 * external reference values, and helpers build keys and decode hex for these checks.
 */
#include "vault/crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "unit/vault/reference_vectors.hpp"

namespace tarnwick::vault {
namespace {

// Decodes hex with libsodium into a buffer of half the input length, then shrinks it to the bytes
// actually written; bad input fails the check.
std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> out(hex.size() / 2);
  std::size_t len = 0;
  EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr),
            0);
  out.resize(len);
  return out;
}

std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

MasterKey key_from(std::span<const unsigned char> raw) {
  MasterKey key;
  std::copy(raw.begin(), raw.end(), key.data());
  return key;
}

// Fills the key with consecutive byte values starting at first, wrapping past 255, so different
// first values give different keys.
MasterKey test_key(unsigned char first) {
  std::vector<unsigned char> raw(KEY_BYTES);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(first + i);
  return key_from(raw);
}

// Returns the error text, or "opened" when the cell opens, so each case compares a single string.
std::string open_error(const MasterKey& key, std::span<const unsigned char> cell) {
  auto opened = open_secret(key, cell);
  return opened ? "opened" : opened.error().chain();
}

TEST(SealSecret, CellIsNoncePlaintextSizedCiphertextAndTag) {
  const MasterKey key = test_key(1);
  const std::string password = "sixteen-byte-pw!";
  ASSERT_EQ(password.size(), 16u);

  auto first = seal_secret(key, password);
  auto second = seal_secret(key, password);
  ASSERT_TRUE(first && second);
  // The 56 bytes are a 24-byte nonce, 16 bytes of ciphertext for the 16-byte password and a
  // 16-byte tag.
  EXPECT_EQ(first->size(), 56u);
  EXPECT_EQ(second->size(), 56u);
  EXPECT_NE(*first, *second);
  // Each seal draws a new random nonce, so equal plaintexts give different cells.
  EXPECT_FALSE(std::equal(first->begin(), first->begin() + NONCE_BYTES, second->begin()));

  for (const auto& cell : {*first, *second}) {
    auto opened = open_secret(key, cell);
    ASSERT_TRUE(opened) << opened.error().chain();
    EXPECT_EQ(opened->view(), password);
  }
}

TEST(SealSecret, EmptyPlaintextGivesFortyByteCellThatOpensToEmpty) {
  const MasterKey key = test_key(7);
  auto cell = seal_secret(key, "");
  ASSERT_TRUE(cell);
  // With no plaintext, only the nonce and the tag remain: 24 + 16 = 40 bytes.
  EXPECT_EQ(cell->size(), 40u);
  auto opened = open_secret_text(key, *cell);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_TRUE(opened->empty());
}

TEST(OpenSecret, ShortCellsAreRejectedByLength) {
  const MasterKey key = test_key(3);
  struct Case {
    std::size_t size;
    std::string_view error;
  };
  // Below 24 bytes there is no whole nonce, and the length alone rejects the cell. From 24 to 39
  // bytes the nonce is present but there is no full tag, and the cell fails with the same error as
  // a wrong key.
  const Case cases[] = {
      {0, "sealed cell is truncated"},
      {23, "sealed cell is truncated"},
      {24, "wrong master password or corrupt cell"},
      {39, "wrong master password or corrupt cell"},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> cell(c.size, 0x5a);
    EXPECT_EQ(open_error(key, cell), c.error) << c.size << " bytes";
  }
}

TEST(OpenSecret, AnyFlippedBitOfNonceCiphertextOrTagIsRejected) {
  const MasterKey key = test_key(11);
  auto cell = seal_secret(key, "sudo-pass");
  ASSERT_TRUE(cell);
  ASSERT_TRUE(open_secret(key, *cell));
  // The 9-byte secret gives a 49-byte cell, so all 392 single-bit changes are tried; each must
  // give the same error as a wrong key.
  for (std::size_t i = 0; i < cell->size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto altered = *cell;
      altered[i] ^= static_cast<unsigned char>(1u << bit);
      EXPECT_EQ(open_error(key, altered), "wrong master password or corrupt cell")
          << "byte " << i << " bit " << bit;
    }
  }
  // Dropping or appending a byte moves the tag boundary.
  auto shorter = *cell;
  shorter.pop_back();
  EXPECT_EQ(open_error(key, shorter), "wrong master password or corrupt cell");
  auto longer = *cell;
  longer.push_back(0);
  EXPECT_EQ(open_error(key, longer), "wrong master password or corrupt cell");
}

TEST(OpenSecret, WrongKeyIsRejected) {
  auto cell = seal_secret(test_key(20), "secret");
  ASSERT_TRUE(cell);
  EXPECT_EQ(open_error(test_key(21), *cell), "wrong master password or corrupt cell");
}

TEST(OpenSecretText, RequiresUtf8ButOpenSecretReturnsAnyBytes) {
  const MasterKey key = test_key(30);
  const std::string invalid = "pass\xff\xfeword";
  auto cell = seal_secret(key, invalid);
  ASSERT_TRUE(cell);

  auto text = open_secret_text(key, *cell);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().chain(), "secret not valid UTF-8");
  auto raw = open_secret(key, *cell);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->view(), invalid);

  const std::string utf8 = "p\xc3\xa4ss \xe2\x9c\x93";
  auto good = seal_secret(key, utf8);
  ASSERT_TRUE(good);
  auto opened = open_secret_text(key, *good);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), utf8);
}

TEST(ReferenceVectors, XChaCha20Poly1305DraftExample) {
  const auto key = from_hex(reference::XCHACHA_KEY);
  const auto nonce = from_hex(reference::XCHACHA_NONCE);
  const auto ad = from_hex(reference::XCHACHA_AD);
  const auto plaintext = bytes(reference::XCHACHA_PLAINTEXT);
  ASSERT_EQ(key.size(), KEY_BYTES);
  ASSERT_EQ(nonce.size(), NONCE_BYTES);

  std::vector<unsigned char> ciphertext(plaintext.size());
  std::vector<unsigned char> tag(TAG_BYTES);
  unsigned long long tag_len = 0;
  // Checks libsodium's detached encryption against the draft's ciphertext and tag, using its
  // associated data; the null argument is the unused secret nonce.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                ciphertext.data(), tag.data(), &tag_len, plaintext.data(), plaintext.size(),
                ad.data(), ad.size(), nullptr, nonce.data(), key.data()),
            0);
  EXPECT_EQ(ciphertext, from_hex(reference::XCHACHA_CIPHERTEXT));
  EXPECT_EQ(tag, from_hex(reference::XCHACHA_TAG));

  // The same cipher text under the vault's layout does not open: the vault uses no
  // associated data, so the tag made with it cannot verify.
  std::vector<unsigned char> cell = nonce;
  cell.insert(cell.end(), ciphertext.begin(), ciphertext.end());
  cell.insert(cell.end(), tag.begin(), tag.end());
  EXPECT_EQ(open_error(key_from(key), cell), "wrong master password or corrupt cell");

  // Made without associated data, nonce || ciphertext || tag is a cell the vault opens.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                ciphertext.data(), tag.data(), &tag_len, plaintext.data(), plaintext.size(),
                nullptr, 0, nullptr, nonce.data(), key.data()),
            0);
  cell = nonce;
  cell.insert(cell.end(), ciphertext.begin(), ciphertext.end());
  cell.insert(cell.end(), tag.begin(), tag.end());
  auto opened = open_secret(key_from(key), cell);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(opened->view(), reference::XCHACHA_PLAINTEXT);
}

TEST(ReferenceVectors, SealedCellMatchesTheAeadWithoutAssociatedData) {
  const auto key = from_hex(reference::XCHACHA_KEY);
  const auto plaintext = bytes(reference::XCHACHA_PLAINTEXT);
  auto cell = seal_secret(key_from(key), reference::XCHACHA_PLAINTEXT);
  ASSERT_TRUE(cell);
  ASSERT_EQ(cell->size(), NONCE_BYTES + plaintext.size() + TAG_BYTES);

  // Re-encrypting with the nonce taken from the cell must reproduce the rest of the cell byte for
  // byte, which pins the layout to nonce, ciphertext and tag with no associated data.
  const std::vector<unsigned char> nonce(cell->begin(), cell->begin() + NONCE_BYTES);
  std::vector<unsigned char> ciphertext(plaintext.size());
  std::vector<unsigned char> tag(TAG_BYTES);
  unsigned long long tag_len = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                ciphertext.data(), tag.data(), &tag_len, plaintext.data(), plaintext.size(),
                nullptr, 0, nullptr, nonce.data(), key.data()),
            0);
  EXPECT_TRUE(std::equal(ciphertext.begin(), ciphertext.end(), cell->begin() + NONCE_BYTES));
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), cell->end() - TAG_BYTES));
}

TEST(ReferenceVectors, Argon2idMatchesTheReferenceTool) {
  for (const auto& c : reference::ARGON2ID_CASES) {
    // The salt strings are passed as raw bytes, and each derived key must match the reference
    // tool's output.
    auto key = derive_vault_key(c.password, bytes(c.salt));
    ASSERT_TRUE(key) << key.error().chain();
    const std::vector<unsigned char> got(key->data(), key->data() + KEY_BYTES);
    EXPECT_EQ(got, from_hex(c.key_hex)) << c.salt;
  }
}

TEST(DeriveVaultKey, SaltOfWrongLengthIsRefused) {
  // Only a 16-byte salt is accepted; an empty salt, or one that is a byte short or a byte long, is
  // refused.
  for (std::size_t size : {0u, 15u, 17u}) {
    const std::vector<unsigned char> salt(size, 1);
    auto key = derive_vault_key("password", salt);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().chain(), "key derivation failed: salt is not 16 bytes");
  }
}

TEST(RandomSalt, IsFreshEveryTime) {
  const auto a = random_salt();
  const auto b = random_salt();
  EXPECT_EQ(a.size(), SALT_BYTES);
  // Two draws that differ show that the salt is drawn at random each time rather than fixed.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarnwick::vault
