#include "app/jobs/endpoint.hpp"

#include <algorithm>
#include <utility>

#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

// The server's own tab: a revoke reaches servers of every tab, not only the one shown.
const store::Tab* tab_of(const AppState& state, const store::Server& server) {
  const auto own = std::find_if(state.tabs.begin(), state.tabs.end(),
                                [&](const store::Tab& t) { return t.id == server.tab_id; });
  if (own != state.tabs.end()) return &*own;
  // A server not read from the store carries no tab id: then it is the current tab's.
  return state.tab_server(server.id) != nullptr ? state.tab() : nullptr;
}

}  // namespace

util::Result<executor::Privilege> resolve_privilege(bool tab_sudo, std::string_view login_user,
                                                    store::Store& store,
                                                    const vault::MasterKey* key,
                                                    std::int64_t server_id) {
  if (!tab_sudo || login_user == "root") return executor::Privilege{};
  if (key == nullptr) return util::fail("the vault is locked");
  auto password = vault::effective_sudo_password(store, *key, server_id);
  if (!password) return util::fail(std::string(CANNOT_OPEN_SUDO), std::move(password.error()));
  if (!*password) return util::fail("no sudo password is stored");
  return executor::Privilege{true, std::move(**password)};
}

util::Result<executor::Endpoint> endpoint_for(App& app, const store::Server& server) {
  const store::Tab* tab = tab_of(app.state, server);
  if (tab == nullptr) return util::fail("the server's tab is not loaded");
  const vault::MasterKey* key = app.state.master_key ? &*app.state.master_key : nullptr;
  auto privilege = resolve_privilege(tab->sudo, server.login_user, app.store, key, server.id);
  if (!privilege) return util::fail(std::move(privilege.error()));
  return executor::Endpoint{server.id, server.ip, server.login_user, std::move(*privilege)};
}

}  // namespace tarnwick::app
