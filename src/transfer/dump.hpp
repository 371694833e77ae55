#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/server_columns.hpp"
#include "transfer/read_watch.hpp"
#include "util/error.hpp"

// The export document: a complete backup of the store as a TOML file. Sealed cells and the
// salt travel as hexadecimal text and are decoded only when written into a store.
namespace tarnwick::transfer {

inline constexpr std::uint32_t FORMAT_VERSION = 1;

struct KeyDump {
  std::string name;
  std::string algo;
  std::string body;
  std::string comment;

  bool operator==(const KeyDump&) const = default;
};

struct UserDump {
  std::string name;
  // The account's authorized-key lines exactly as stored, in stored order.
  std::vector<std::string> keys;

  bool operator==(const UserDump&) const = default;
};

struct HistoryDump {
  std::string date;
  std::int64_t security = 0;
  std::int64_t updates = 0;
  bool reboot = false;

  bool operator==(const HistoryDump&) const = default;
};

// In the file: host name, address, sealed password, then the columns, then users and history.
struct ServerDump : store::ServerColumns {
  std::string ssh_hostname;
  std::string ip;
  std::optional<std::string> sudo_password;  // sealed cell, hex
  std::vector<UserDump> users;
  std::vector<HistoryDump> history;

  bool operator==(const ServerDump&) const = default;
};

struct TabDump {
  std::string name;
  std::string ssh_user;
  bool sudo = false;
  std::optional<std::string> sudo_password;  // sealed cell, hex
  std::optional<std::string> self_key;
  std::vector<ServerDump> servers;

  bool operator==(const TabDump&) const = default;
};

struct Dump {
  std::uint32_t format = FORMAT_VERSION;
  std::string exported_at;
  std::optional<std::string> kdf_salt;  // hex
  std::optional<std::string> verifier;  // hex
  bool mark_missing = false;
  std::vector<KeyDump> keyring;
  std::vector<TabDump> tabs;

  bool operator==(const Dump&) const = default;
};

// What a restore of the document brings: its tabs, the servers of all tabs, its keyring keys.
struct DumpCounts {
  std::size_t tabs = 0;
  std::size_t servers = 0;
  std::size_t keys = 0;
};
DumpCounts count_dump(const Dump& dump);

// The document as TOML: the scalar fields of each record in their order, empty arrays inline,
// then the arrays of tables. Absent optional fields are left out.
std::string render_dump(const Dump& dump);

// Parses and checks a document. Syntax and structure errors are "not a tarnwick export" over a
// description naming the place in the file; a format newer than FORMAT_VERSION is refused.
[[nodiscard]] util::Result<Dump> parse_dump(std::string_view text);
// The same, telling the watch how far it got; a stop ends it with "the read was cancelled".
[[nodiscard]] util::Result<Dump> parse_dump(std::string_view text, const ReadWatch& watch);

}  // namespace tarnwick::transfer
