#include "app/jobs/endpoint.hpp"

#include <utility>

#include "vault/vault.hpp"

namespace tarnwick::app {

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
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return util::fail("no current tab");
  const vault::MasterKey* key = app.state.master_key ? &*app.state.master_key : nullptr;
  auto privilege = resolve_privilege(tab->sudo, server.login_user, app.store, key, server.id);
  if (!privilege) return util::fail(std::move(privilege.error()));
  return executor::Endpoint{server.id, server.ip, server.login_user, std::move(*privilege)};
}

}  // namespace tarnwick::app
