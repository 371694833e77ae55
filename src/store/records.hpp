#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/key_line.hpp"
#include "store/server_columns.hpp"

namespace tarnwick::store {

// Bytes of a BLOB column (a sealed cell, a salt, a meta value).
using Blob = std::vector<unsigned char>;

// One line of an account's authorized_keys: its body (as stored), key type and comment (the
// words after the body, joined with single spaces), options left out (split_key_line).
struct AuthorizedKey {
  AuthorizedKey() = default;
  AuthorizedKey(std::string_view body, std::string_view line) : text(body, line) {}
  explicit AuthorizedKey(KeyLine shared) : text(std::move(shared)) {}

  std::string_view body() const { return text.body(); }
  std::string_view line() const { return text.line(); }
  std::string_view type() const { return text.type(); }
  std::string_view comment() const { return text.comment(); }

  KeyLine text;
  // Derived while loading the fleet.
  bool known = false;
};

struct User {
  std::int64_t id = 0;
  std::string name;
  std::vector<AuthorizedKey> keys;
  // Derived while loading the fleet.
  // Positions in `keys` ordered by body: the set of bodies that has_body searches.
  std::vector<std::uint32_t> bodies;
  std::int64_t unknown_keys = 0;
};

// Whether one of the account's keys has this body.
inline bool has_body(const User& user, std::string_view body) {
  const auto found = std::lower_bound(
      user.bodies.begin(), user.bodies.end(), body,
      [&](std::uint32_t key, std::string_view b) { return user.keys[key].body() < b; });
  return found != user.bodies.end() && user.keys[*found].body() == body;
}

struct Server : ServerColumns {
  std::int64_t id = 0;
  std::int64_t tab_id = 0;
  std::string ssh_hostname;
  std::string ip;
  bool has_sudo_password = false;
  std::vector<User> users;
  // Derived while loading the fleet.
  std::string login_user;
  bool has_own_user = false;
  bool active = false;
};

struct Tab {
  std::int64_t id = 0;
  std::string name;
  std::string ssh_user;
  bool sudo = false;
  bool has_sudo_password = false;
  std::optional<std::string> self_key;
  std::vector<Server> servers;
};

struct KeyringKey {
  std::int64_t id = 0;
  std::string name;
  std::string algo;
  std::string body;
  std::string comment;
  // Derived while loading the fleet: as `ssh-keygen -l` prints it; empty when the body is not
  // base64.
  std::string fingerprint = {};

  friend bool operator==(const KeyringKey&, const KeyringKey&) = default;
};

struct HistorySample {
  std::int64_t server_id = 0;
  std::string date;
  std::int64_t security = 0;
  std::int64_t updates = 0;
  bool reboot = false;

  friend bool operator==(const HistorySample&, const HistorySample&) = default;
};

// The operating-system facts a scan writes; a missing fact is stored as NULL.
struct SystemFacts {
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::string> kernel;
  std::optional<std::string> arch;
  std::optional<bool> reboot;
};

// A tab as exported and restored: with its sealed password cell, without servers.
struct TabRow {
  std::int64_t id = 0;
  std::string name;
  std::string ssh_user;
  bool sudo = false;
  std::optional<Blob> sudo_password;
  std::optional<std::string> self_key;

  friend bool operator==(const TabRow&, const TabRow&) = default;
};

// A server as exported and restored: every stored column, sealed cell included.
struct ServerRow : ServerColumns {
  std::int64_t id = 0;
  std::string ssh_hostname;
  std::string ip;
  std::optional<Blob> sudo_password;

  friend bool operator==(const ServerRow&, const ServerRow&) = default;
};

// One row holding a sealed cell, as read for re-sealing under a new master password.
struct SealedCell {
  std::int64_t id = 0;
  Blob cell;

  friend bool operator==(const SealedCell&, const SealedCell&) = default;
};

}  // namespace tarnwick::store
