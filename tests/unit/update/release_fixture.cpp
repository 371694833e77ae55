/*
 * Provides what a release test needs. KeyPair makes a fresh Ed25519 key pair with libsodium, gives
 * its public key as hex and makes detached signatures. ReleaseSite owns a temporary directory
 * whose site subdirectory an HttpServer serves; it packs a program into the platform's tar.gz
 * there and writes the .sig beside it. sign_with reads the archive as it is now, so it must follow
 * publish_archive and be repeated after each new archive.
 */
#include "release_fixture.hpp"

#include <stdexcept>

#include "update/update.hpp"
#include "util/process.hpp"

namespace tarnwick::update::testing {
namespace fs = std::filesystem;
using tarnwick::testing::read_file;
using tarnwick::testing::write_file;

KeyPair::KeyPair() {
  // sodium_init must succeed before other libsodium calls; it returns 1 when already initialized,
  // which is not an error here.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_keypair(public_key.data(), secret_key.data());
}

std::string KeyPair::public_hex() const {
  // sodium_bin2hex writes two characters per byte plus a terminating NUL, so a 32-byte key needs
  // 65 chars; pop_back leaves the 64 hex digits.
  std::string hex(public_key.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), public_key.data(), public_key.size());
  hex.pop_back();
  return hex;
}

std::string KeyPair::sign(const std::string& bytes) const {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       secret_key.data());
  return signature;
}

// server_ is declared after dir_, so dir_ is built first and its path is valid when the server
// starts.
ReleaseSite::ReleaseSite() : server_(dir_.path() / "site") { fs::create_directory(site()); }

fs::path ReleaseSite::archive() const {
  return site() / ("tarnwick_" + std::string(platform_key()) + ".tar.gz");
}

void ReleaseSite::publish_archive(const std::string& program, const std::string& member) {
  // Staging is rebuilt on each call, so the archive holds only this one member; mode 0755 keeps
  // the unpacked program executable.
  const fs::path staging = scratch() / "staging";
  fs::remove_all(staging);
  fs::create_directory(staging);
  write_file(staging / member, program);
  fs::permissions(staging / member, fs::perms(0755));
  auto packed =
      util::run_process({"tar", "-czf", archive().string(), "-C", staging.string(), member}, "");
  if (!packed || !packed->success()) throw std::runtime_error("tar failed");
}

void ReleaseSite::publish_signature(const std::string& signature) {
  write_file(archive().string() + ".sig", signature);
}

void ReleaseSite::sign_with(const KeyPair& key) {
  publish_signature(key.sign(read_file(archive())));
}

}  // namespace tarnwick::update::testing
