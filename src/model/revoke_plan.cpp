/*
 * Plans the revocation of one keyring key across all tabs: each account holding its body becomes a
 * target or a skip with a reason. Helpers turn reasons into text and count the distinct servers
 * and tabs that a list of accounts spans.
 */
#include "model/revoke_plan.hpp"

#include <optional>
#include <set>
#include <utility>

namespace tarnwick::model {

std::string_view revoke_skip_text(RevokeSkip reason) {
  switch (reason) {
    case RevokeSkip::InactiveServer:
      return "inactive server";
    case RevokeSkip::LoginKey:
      return "tab login key on its login user";
    case RevokeSkip::NoSudoPassword:
      return "no sudo password";
  }
  return {};
}

std::size_t servers_of(const std::vector<RevokeAccount>& accounts) {
  std::set<std::int64_t> servers;
  for (const RevokeAccount& account : accounts) servers.insert(account.server_id);
  return servers.size();
}

std::size_t tabs_of(const std::vector<RevokeAccount>& accounts) {
  std::set<std::int64_t> tabs;
  for (const RevokeAccount& account : accounts) tabs.insert(account.tab_id);
  return tabs.size();
}

RevokePlan plan_revoke(const std::vector<store::Tab>& tabs, const store::KeyringKey& key,
                       const ServerReachable& reachable) {
  RevokePlan plan;
  plan.key = key;
  // An empty body matches no account, so the plan holds only the key.
  if (key.body.empty()) return plan;
  for (const store::Tab& tab : tabs) {
    const bool login_key = tab.self_key && *tab.self_key == key.body;
    for (const store::Server& server : tab.servers) {
      std::optional<bool> reached;  // asked at the first holder only
      for (const store::User& user : server.users) {
        if (!store::has_body(user, key.body)) continue;
        RevokeAccount holder{tab.id,    tab.name, server.id, server.ssh_hostname,
                             server.ip, user.name};
        std::optional<RevokeSkip> reason;
        if (!server.active) {
          reason = RevokeSkip::InactiveServer;
        } else if (login_key && user.name == server.login_user) {
          // Reached only for the tab's own login key on the server's login user; other holders of
          // that key on the same server are still targets.
          reason = RevokeSkip::LoginKey;
        } else {
          // Asked once per server, at its first holder past the inactive and login-key checks, and
          // the answer is reused for the rest; with no callback every such server counts as
          // reached.
          if (!reached) reached = !reachable || reachable(tab, server);
          if (!*reached) reason = RevokeSkip::NoSudoPassword;
        }
        if (reason) {
          plan.skipped.push_back({std::move(holder), *reason});
        } else {
          plan.targets.push_back(std::move(holder));
        }
      }
    }
  }
  return plan;
}

}  // namespace tarnwick::model
