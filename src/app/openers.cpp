/*
 * Opens the prompts for matrix and settings keys after checking each key's guards. Most openers
 * set state.mode through open_text_prompt or open_password_prompt. The sudo password prompts and
 * the collector prompts need an unlocked vault; when it is locked they only set NEEDS_MASTER as
 * the status. Prompts that edit a value open with its current value as their text.
 */
#include "app/openers.hpp"

#include <fmt/core.h>

#include <array>

#include "app/prompts.hpp"
#include "app/routing_detail.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {

void open_server_sudo(AppState& state) {
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  if (state.selected_server() != nullptr) open_password_prompt(state, Mode::ServerSudo);
}

void open_server_user(AppState& state) {
  const store::Server* server = state.selected_server();
  if (server == nullptr) return;
  // A server without its own user opens an empty prompt, not the user it would otherwise log in
  // with.
  const std::string own = server->has_own_user ? server->ssh_user.value_or("") : "";
  open_text_prompt(state, Mode::ServerUser, own);
}

void open_paste_hosts(AppState& state) { open_text_prompt(state, Mode::PasteHosts); }

void open_new_tab(AppState& state) { open_text_prompt(state, Mode::NewTab); }

void open_rename_tab(AppState& state) {
  const store::Tab* tab = state.tab();
  open_text_prompt(state, Mode::RenameTab, tab != nullptr ? tab->name : "");
}

void open_paste_keys(AppState& state) { open_text_prompt(state, Mode::PasteKeys); }

void open_server_comment(AppState& state) {
  // Does nothing unless the info pane is open.
  if (state.info) open_text_prompt(state, Mode::ServerComment, state.info->comment);
}

void toggle_tab_sudo(AppState& state) {
  const store::Tab* tab = state.tab();
  if (tab == nullptr) return;
  (void)store::set_tab_sudo(state.store, tab->id, !tab->sudo);
  detail::reload(state);
}

void open_tab_user(AppState& state) {
  const store::Tab* tab = state.tab();
  open_text_prompt(state, Mode::TabUser, tab != nullptr ? tab->ssh_user : "");
}

void open_tab_sudo(AppState& state) {
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  open_password_prompt(state, Mode::TabSudo);
}

void open_new_master(AppState& state) {
  // Drops any earlier first entry, so the new master password is always typed twice from the
  // start.
  state.new_password_first.reset();
  open_password_prompt(state, Mode::NewMaster);
}

void open_collector_prompt(AppState& state, Mode mode) {
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  const store::Tab* tab = state.tab();
  // A tab with no servers gets a status message instead of the prompt.
  if (tab == nullptr || tab->servers.empty()) {
    state.status = "This tab has no servers.";
    return;
  }
  state.mode = mode;
}

std::string default_export_path(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 16> date{};
  // A four-digit year gives ten characters, which fits in 16 bytes with the terminator; size
  // excludes the terminator.
  const std::size_t size = std::strftime(date.data(), date.size(), "%Y-%m-%d", &local);
  return fmt::format("~/tarnwick-{}.toml", std::string_view(date.data(), size));
}

void open_export_prompt(AppState& state, std::time_t now) {
  open_text_prompt(state, Mode::ExportPath, default_export_path(now));
}

void open_restore_prompt(AppState& state) { open_text_prompt(state, Mode::RestorePath); }

}  // namespace tarnwick::app
