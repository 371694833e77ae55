/*
 * Records a confirmation's tab and servers by id when it opens, then resolves them again against
 * the current state. The answer thus acts only on the shown servers that still exist and are
 * active.
 */
#include "app/core/confirm_targets.hpp"

namespace tarnwick::app {

ConfirmTarget capture_targets(const AppState& state,
                              const std::vector<const store::Server*>& servers) {
  ConfirmTarget target;
  if (const store::Tab* tab = state.tab()) {
    target.tab_id = tab->id;
    target.tab_name = tab->name;
  }
  for (const store::Server* server : servers) {
    // A server with no reboot value recorded is captured as not needing a reboot.
    target.servers.push_back(
        {server->id, server->ssh_hostname, server->ip, server->reboot.value_or(false)});
  }
  return target;
}

std::vector<const store::Server*> active_captured_servers(const AppState& state,
                                                          const ConfirmTarget& target) {
  std::vector<const store::Server*> servers;
  const store::Tab* tab = state.tab();
  // Switching tabs between the question and the answer yields an empty list, so nothing is acted
  // on.
  if (tab == nullptr || tab->id != target.tab_id) return servers;
  for (const TargetServer& captured : target.servers) {
    const store::Server* server = state.tab_server(captured.id);
    if (server != nullptr && server->active) servers.push_back(server);
  }
  return servers;
}

}  // namespace tarnwick::app
