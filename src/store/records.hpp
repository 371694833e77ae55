#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/server_columns.hpp"
#include "util/text.hpp"

namespace tarnwick::store {

// Bytes of a BLOB column (a sealed cell, a salt, a meta value).
using Blob = std::vector<unsigned char>;

// One authorized-key line with its parts: the body (as stored), the key type and the comment
// (the words after the body, joined with single spaces), options left out (split_key_line).
// The text is held in one shared block, which keys of other accounts with the same line share
// (see KeyTexts): a fleet holds the same few keys on most accounts.
class AuthorizedKey {
 public:
  AuthorizedKey() = default;
  AuthorizedKey(std::string_view body, std::string_view line);

  std::string_view body() const { return part(&Layout::body); }
  std::string_view line() const { return part(&Layout::line); }
  std::string_view type() const { return part(&Layout::type); }
  std::string_view comment() const { return part(&Layout::comment); }

  // Derived while loading the fleet.
  bool known = false;

 private:
  struct Part {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  // The head of the block; the line follows it, then the body and the comment where they are
  // not a piece of the line.
  struct Layout {
    Part line;
    Part body;
    Part type;
    Part comment;
  };
  std::string_view part(Part Layout::*which) const {
    if (!block_) return {};
    Layout layout;
    std::memcpy(&layout, block_.get(), sizeof layout);
    const Part p = layout.*which;
    return std::string_view(block_.get() + sizeof(Layout) + p.at, p.size);
  }

  std::shared_ptr<const char[]> block_;
};

// Shares one text between the keys of a list that have the same line and body, from a line's
// second occurrence on. A small table indexed by the line's hash notes the hash of a line seen
// once and keeps the key of a line seen again: the lines a fleet repeats stay in it, and a line
// that occurs once costs neither a lookup structure nor a visit to its text later (with a fleet
// of mostly such lines, those visits were most of the time spent here).
class KeyTexts {
 public:
  AuthorizedKey key(std::string_view body, std::string_view line);

 private:
  struct Slot {
    std::size_t hash = 0;
    AuthorizedKey key;  // empty until the line is seen a second time
  };
  static constexpr std::size_t BUCKETS = std::size_t{1} << 11;
  static constexpr std::size_t WAYS = 2;
  std::vector<Slot> slots_ = std::vector<Slot>(BUCKETS * WAYS);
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
