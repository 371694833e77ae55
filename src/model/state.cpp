/*
 * Lookups that turn AppState's indexes and open question into pointers. Each is null when its
 * index is out of range or the question is of another kind, so callers test the pointer rather
 * than the index.
 */
#include "model/state.hpp"

#include <utility>

namespace tarnwick::model {

// wipe_secrets also runs on destruction, so a state that is dropped without an explicit wipe still
// clears its master key and typed secrets.
AppState::~AppState() { wipe_secrets(); }

void AppState::wipe_secrets() {
  master_key.reset();  // SecretArray wipes itself
  new_password_first.reset();
  secret_input.clear();
}

const KeyView* AppState::key_view() const {
  if (const auto* adoption = std::get_if<KeyAdoption>(&question)) return &adoption->view;
  return std::get_if<KeyView>(&question);
}

// The non-const overload reuses the const lookup. Casting away const is sound here because *this
// is not const.
KeyView* AppState::key_view() { return const_cast<KeyView*>(std::as_const(*this).key_view()); }

const AdoptKey* AppState::adopt() const {
  const auto* adoption = std::get_if<KeyAdoption>(&question);
  return adoption != nullptr ? &adoption->key : nullptr;
}

const PendingAccountOp* AppState::account_target() const {
  const auto* asked = std::get_if<AccountQuestion>(&question);
  return asked != nullptr ? &asked->op : nullptr;
}

const ConfirmTarget* AppState::confirm_target() const {
  // An account question carries its own captured servers, so it answers as a confirmation target
  // too.
  if (const auto* asked = std::get_if<AccountQuestion>(&question)) return &asked->target;
  return std::get_if<ConfirmTarget>(&question);
}

const store::Tab* AppState::tab() const {
  return current_tab < tabs.size() ? &tabs[current_tab] : nullptr;
}

const Row* AppState::selected_row() const { return cursor < rows.size() ? &rows[cursor] : nullptr; }

const store::Server* AppState::selected_server() const {
  const store::Tab* t = tab();
  const Row* row = selected_row();
  if (t == nullptr || row == nullptr || row->server >= t->servers.size()) return nullptr;
  const store::Server& server = t->servers[row->server];
  // When the row's position now holds a different server, for example after a reload, the id check
  // yields null instead of the wrong server.
  return server.id == row->server_id ? &server : nullptr;
}

const store::Server* AppState::fleet_server(std::int64_t server_id) const {
  for (const store::Tab& t : tabs) {
    for (const store::Server& server : t.servers) {
      if (server.id == server_id) return &server;
    }
  }
  return nullptr;
}

const store::Server* AppState::tab_server(std::int64_t server_id) const {
  const store::Tab* t = tab();
  if (t == nullptr) return nullptr;
  for (const store::Server& server : t->servers) {
    if (server.id == server_id) return &server;
  }
  return nullptr;
}

const store::User* AppState::selected_user() const {
  const store::Server* server = selected_server();
  const Row* row = selected_row();
  // row cannot be null here, because selected_server returns a server only when selected_row is
  // non-null.
  if (server == nullptr || row->kind != RowKind::Account || row->user >= server->users.size()) {
    return nullptr;
  }
  return &server->users[row->user];
}

const store::KeyringKey* AppState::active_keyring_key() const {
  return active_key < keyring.size() ? &keyring[active_key] : nullptr;
}

}  // namespace tarnwick::model
