#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"

// Who holds a keyring key across the whole fleet, and which of those holders a revoke may take
// it from: the plan the interface's revoke and the command line share.
namespace tarnwick::model {

// Why an account holding the key is left out.
enum class RevokeSkip {
  // No run can reach the server (no sudo password stored, or the vault is locked).
  InactiveServer,
  // The key is its tab's login key and the account is the server's login user.
  LoginKey,
  // A sudo password is stored but cannot be opened now.
  NoSudoPassword,
};

// "inactive server", "tab login key on its login user", "no sudo password".
std::string_view revoke_skip_text(RevokeSkip reason);

// One account holding the key, by identity, with the names a question shows.
struct RevokeAccount {
  std::int64_t tab_id = 0;
  std::string tab_name;
  std::int64_t server_id = 0;
  std::string ssh_hostname;
  std::string ip;
  std::string account;

  friend bool operator==(const RevokeAccount&, const RevokeAccount&) = default;
};

struct RevokeSkipped {
  RevokeAccount holder;
  RevokeSkip reason = RevokeSkip::InactiveServer;

  friend bool operator==(const RevokeSkipped&, const RevokeSkipped&) = default;
};

struct RevokePlan {
  store::KeyringKey key;
  // In tab, server and account order, as loaded.
  std::vector<RevokeAccount> targets;
  std::vector<RevokeSkipped> skipped;
};

// How many different servers and tabs the accounts are on.
std::size_t servers_of(const std::vector<RevokeAccount>& accounts);
std::size_t tabs_of(const std::vector<RevokeAccount>& accounts);

// Whether a run can reach this active server now; asked once per server that holds the key.
using ServerReachable = std::function<bool(const store::Tab&, const store::Server&)>;

// Every account of every server of every tab whose stored keys hold the key's body: a target,
// or skipped with its reason. Without `reachable`, every active server counts as reachable.
RevokePlan plan_revoke(const std::vector<store::Tab>& tabs, const store::KeyringKey& key,
                       const ServerReachable& reachable = {});

}  // namespace tarnwick::model
