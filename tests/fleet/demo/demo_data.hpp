#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

// What the demo holds: one tab of three hosts (two servers and an address where nothing
// answers), a keyring of three keys, some of them already on accounts, and a master password.
namespace tarnwick::demo {

inline constexpr std::string_view TAB = "demo";
inline constexpr std::string_view MASTER_PASSWORD = "demo";

struct DemoKey {
  std::string name;
  std::string body;
  std::string comment;
  std::string line() const { return "ssh-ed25519 " + body + " " + comment; }
};

// The keyring, in the order it is stored.
const std::vector<DemoKey>& keyring();

struct DemoAccount {
  std::string name;
  // Names of keyring keys in its authorized_keys.
  std::vector<std::string> keys;
};

struct DemoHost {
  std::string name;
  std::string address;
  // Nothing answers at the address of a host without accounts.
  std::vector<DemoAccount> accounts;
};

// web-1 and web-2 at the given addresses, web-3 at `unreachable`.
std::vector<DemoHost> hosts(const std::string& web1, const std::string& web2,
                            const std::string& unreachable);

// The key line of a keyring key by its name; throws for an unknown name.
std::string key_line(std::string_view name);

// The store file of a data home ($XDG_DATA_HOME), its folder created private.
std::filesystem::path store_file(const std::filesystem::path& data_home);

// Writes the tab, its hosts, the keyring and the master password into a new store. Throws
// with the store's words when a write fails.
void seed_store(store::Store& store, const std::vector<DemoHost>& hosts);

// Records the hosts' accounts and keys as a scan would, without asking any server: the matrix
// when no server runs.
void record_accounts(store::Store& store, const std::vector<DemoHost>& hosts);

}  // namespace tarnwick::demo
