/*
 * Handles the keys that open text and password prompts, each checking its guard first: an unlocked
 * master password, a selected server or a current tab. Text prompts start from the value being
 * edited. The settings panel's sudo toggle writes straight to the store and reloads. The default
 * export path is built from the local date.
 */
#include "app/input/openers.hpp"

#include <fmt/core.h>

#include <array>

#include "app/input/prompt_table.hpp"
#include "app/input/routing_detail.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {

void open_server_sudo(App& app) {
  // Sudo passwords need an unlocked master password, so without one only the status text changes.
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  // With no selected server the key does nothing and shows no message.
  if (app.state.selected_server() != nullptr) open_password_prompt(app, Mode::ServerSudo);
}

void open_server_user(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  // The prompt starts from the server's own user only. A server without one opens the prompt
  // empty, even if it has a user from elsewhere.
  const std::string own = server->has_own_user ? server->ssh_user.value_or("") : "";
  open_text_prompt(app, Mode::ServerUser, own);
}

void open_paste_hosts(App& app) { open_text_prompt(app, Mode::PasteHosts); }

void open_new_tab(App& app) { open_text_prompt(app, Mode::NewTab); }

void open_rename_tab(App& app) {
  const store::Tab* tab = app.state.tab();
  // With no current tab the prompt still opens, just empty.
  open_text_prompt(app, Mode::RenameTab, tab != nullptr ? tab->name : "");
}

void open_paste_keys(App& app) { open_text_prompt(app, Mode::PasteKeys); }

void open_server_comment(App& app) {
  // Opens only while the info pane holds a server, prefilled with that server's comment.
  if (app.state.info()) open_text_prompt(app, Mode::ServerComment, app.state.info()->comment);
}

void toggle_tab_sudo(App& app) {
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return;
  // The stored flag is flipped from the tab's current value, then save_and_reload handles the
  // result of the write.
  save_and_reload(app, store::set_tab_sudo(app.store, tab->id, !tab->sudo));
}

void open_tab_user(App& app) {
  const store::Tab* tab = app.state.tab();
  open_text_prompt(app, Mode::TabUser, tab != nullptr ? tab->ssh_user : "");
}

void open_tab_sudo(App& app) {
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  open_password_prompt(app, Mode::TabSudo);
}

void open_new_master(App& app) {
  // A first entry left from an earlier attempt is dropped before the prompt opens.
  app.state.new_password_first.reset();
  open_password_prompt(app, Mode::NewMaster);
}

std::string default_export_path(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 16> date{};
  // Sixteen bytes hold the ten characters of a year-month-day date and its terminator. strftime
  // returns zero if the date does not fit, which leaves the date part empty.
  const std::size_t size = std::strftime(date.data(), date.size(), "%Y-%m-%d", &local);
  // The ~ stays literal here.
  return fmt::format("~/tarnwick-{}.toml", std::string_view(date.data(), size));
}

void open_export_prompt(App& app, std::time_t now) {
  open_text_prompt(app, Mode::ExportPath, default_export_path(now));
}

void open_restore_prompt(App& app) { open_text_prompt(app, Mode::RestorePath); }

}  // namespace tarnwick::app
