/*
 * Builds the demo's fixed data and writes it into a store. keyring and hosts supply the keys and
 * the hosts with their accounts. seed_store writes the tab, servers, keys and master password.
 * record_accounts then writes each host's accounts as a scan would, finding the servers by name,
 * so it needs seed_store to have run first. store_file prepares the private folder the store lives
 * in.
 */
#include "fleet/demo/demo_data.hpp"

#include <sys/stat.h>

#include <stdexcept>
#include <utility>

#include "store/ingest.hpp"
#include "store/queries.hpp"
#include "vault/vault.hpp"

namespace tarnwick::demo {
namespace {

namespace fs = std::filesystem;

// Unwraps a result or throws with the step's name and the store's error chain.
template <class T>
T must(util::Result<T> result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + result.error().chain());
  return std::move(*result);
}

// Linear search of the keyring; an unknown name throws, and key_line and record_accounts pass that
// on.
const DemoKey& key_named(std::string_view name) {
  for (const DemoKey& key : keyring()) {
    if (key.name == name) return key;
  }
  throw std::invalid_argument("no demo key " + std::string(name));
}

}  // namespace

// Built once on the first call, so the returned reference stays valid for the whole run.
const std::vector<DemoKey>& keyring() {
  // Public halves only; their private halves were thrown away when they were made.
  static const std::vector<DemoKey> keys = {
      {"alice", "AAAAC3NzaC1lZDI1NTE5AAAAINLzN1gGf3gWkJgAo4mlOyxRftfas/TOcFlbYYI2YFmO",
       "alice@laptop"},
      {"bob", "AAAAC3NzaC1lZDI1NTE5AAAAIPxpHg0oDtf867RKzYJPSXbZIBHkm/xjX649CUyuWNOp", "bob@desk"},
      {"ci", "AAAAC3NzaC1lZDI1NTE5AAAAIElwjlrkChkj7JUWDD3F0yEJWnsGk+xHvUcmca2DtXUH", "ci@deploy"},
  };
  return keys;
}

// web-3 gets no accounts, which the demo reads as an address where nothing answers.
std::vector<DemoHost> hosts(const std::string& web1, const std::string& web2,
                            const std::string& unreachable) {
  return {
      {"web-1", web1, {{"alice", {"alice"}}, {"bob", {}}, {"deploy", {"ci"}}}},
      {"web-2", web2, {{"alice", {}}, {"bob", {"bob"}}, {"deploy", {"ci", "alice"}}}},
      {"web-3", unreachable, {}},
  };
}

std::string key_line(std::string_view name) { return key_named(name).line(); }

fs::path store_file(const fs::path& data_home) {
  const fs::path folder = data_home / "tarnwick";
  // Succeeds when the folder exists already; the chmod is applied either way.
  fs::create_directories(folder);
  // tarnwick refuses a data folder that others may write.
  if (::chmod(folder.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make " + folder.string() + " private");
  }
  return folder / store::DATABASE_FILE;
}

void seed_store(store::Store& store, const std::vector<DemoHost>& hosts) {
  // The new tab's id is used for every server added below.
  const std::int64_t tab = must(store::create_tab(store, TAB), "create the tab");
  for (const DemoHost& host : hosts) {
    must(store::insert_server(store, tab, host.name, host.address), "add " + host.name);
  }
  for (const DemoKey& key : keyring()) {
    must(store::insert_key(store, key.name, "ssh-ed25519", key.body, key.comment),
         "add key " + key.name);
  }
  must(vault::set_master_password(store, MASTER_PASSWORD), "set the master password");
}

void record_accounts(store::Store& store, const std::vector<DemoHost>& hosts) {
  const std::vector<store::Server> servers =
      must(store::load_all_servers(store), "read the servers");
  for (const store::Server& server : servers) {
    for (const DemoHost& host : hosts) {
      // Hosts are matched to stored servers by name, and web-3, with no accounts, is never
      // recorded.
      if (host.name != server.ssh_hostname || host.accounts.empty()) continue;
      // The scanned rows point into these lines; they live until the write is done.
      std::vector<std::vector<std::string>> lines;
      // One inner list per account in order, so lines[i][k] is key k of account i; for web-2's
      // deploy that is ci's line, then alice's.
      for (const DemoAccount& account : host.accounts) {
        lines.emplace_back();
        for (const std::string& name : account.keys) lines.back().push_back(key_line(name));
      }
      std::vector<store::ScannedAccount> scanned;
      for (std::size_t i = 0; i < host.accounts.size(); ++i) {
        scanned.push_back({host.accounts[i].name, {}});
        for (std::size_t k = 0; k < lines[i].size(); ++k) {
          // Each scanned key pairs the keyring body with its full authorized_keys line.
          scanned.back().keys.push_back({key_named(host.accounts[i].keys[k]).body, lines[i][k]});
        }
      }
      // Every account of this server is written in one call.
      must(store::replace_accounts(store, server.id, scanned), "record " + host.name);
    }
  }
}

}  // namespace tarnwick::demo
