#include "app/jobs/endpoint.hpp"

#include "store/queries.hpp"

namespace tarnwick::app {

std::optional<Privilege> resolve_privilege(bool tab_sudo, std::string_view login_user,
                                           store::Store& store, const vault::MasterKey* key,
                                           std::int64_t server_id) {
  if (!tab_sudo || login_user == "root") return Privilege{};
  if (key == nullptr) return std::nullopt;
  auto cell = store::effective_sudo_cell(store, server_id);
  if (!cell || !cell->has_value()) return std::nullopt;
  auto password = vault::open_secret_text(*key, **cell);
  if (!password) return std::nullopt;
  return Privilege{true, std::move(*password)};
}

}  // namespace tarnwick::app
