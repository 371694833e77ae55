#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"
#include "util/error.hpp"

// The fleet's accounts and keys as the commands for scripts print them, read in one read
// transaction.
namespace tarnwick::app {

struct FleetKey {
  std::string body;
  std::optional<std::string> name;  // none when the keyring does not hold the body
  std::string algorithm;
  std::optional<std::string> fingerprint;  // none when the body is not base64
  std::string comment;
};

struct FleetAccount {
  std::string name;
  std::vector<FleetKey> keys;  // as stored
};

struct FleetServer {
  std::string host;
  std::string address;
  std::optional<std::string> scan_error;
  std::vector<FleetAccount> accounts;  // by name
};

// "ok", or "error" after a failed scan: the state in CSV and JSON.
std::string_view state_name(const FleetServer& server);
// "ok", or "scan error: " and the error made safe for a terminal.
std::string state_text(const FleetServer& server);

struct FleetTab {
  std::string name;
  std::vector<FleetServer> servers;  // by id
};

struct FleetKeys {
  std::vector<FleetTab> tabs;              // in the tab bar's order
  std::vector<store::KeyringKey> keyring;  // by name
};

[[nodiscard]] util::Result<FleetKeys> read_fleet_keys(store::Store& store);

// Whether `given` names the keyring key: its name, its fingerprint, its body, or a whole
// public-key line holding its body.
bool names_keyring_key(const store::KeyringKey& key, const std::optional<std::string>& fingerprint,
                       std::string_view given);

}  // namespace tarnwick::app
