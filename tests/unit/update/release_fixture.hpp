#pragma once

#include <sodium.h>

#include <array>
#include <filesystem>
#include <string>

#include "http_server.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::update::testing {

// A throw-away Ed25519 key pair.
struct KeyPair {
  KeyPair();
  std::string public_hex() const;
  // The detached signature of the bytes.
  std::string sign(const std::string& bytes) const;

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// A release site served on 127.0.0.1: `site/` holds what the server offers.
class ReleaseSite {
 public:
  ReleaseSite();
  std::filesystem::path site() const { return dir_.path() / "site"; }
  std::filesystem::path scratch() const { return dir_.path(); }
  std::string base() const { return server_.base(); }
  HttpServer& server() { return server_; }

  // "tarnwick_{platform}.tar.gz" on the site.
  std::filesystem::path archive() const;
  // Packs the program text as the archive's member `member`.
  void publish_archive(const std::string& program, const std::string& member = "tarnwick");
  // Writes the archive's ".sig" from the given signature bytes.
  void publish_signature(const std::string& signature);
  // Signs the archive now on the site with the key.
  void sign_with(const KeyPair& key);

 private:
  tarnwick::testing::TempDir dir_;
  HttpServer server_;
};

}  // namespace tarnwick::update::testing
