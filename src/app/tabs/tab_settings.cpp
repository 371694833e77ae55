/*
 * Settings-panel actions on an App. Opening and closing the panel only switch the view. The tab
 * handlers read the current tab, write its sudo flag, login user or sealed sudo password to the
 * store, and pass the write status to save_and_reload. Prompt submissions clear the mode first and
 * do nothing without a current tab.
 */
#include "app/tabs/tab_settings.hpp"

#include <cstdint>
#include <string>

#include "app/input/prompts.hpp"
#include "app/master/master_password.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {

void open_settings(App& app) { app.state.view = View::Settings; }

void close_settings(App& app) { app.state.view = View::Main; }

void toggle_tab_sudo(App& app) {
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return;
  // Writes the inverse of the tab's current flag, so each press flips it.
  save_and_reload(app, store::set_tab_sudo(app.store, tab->id, !tab->sudo));
}

void open_tab_user(App& app) {
  const store::Tab* tab = app.state.tab();
  // The prompt is prefilled with the current user, or left empty when there is no tab.
  open_text_prompt(app, Mode::TabUser, tab != nullptr ? tab->ssh_user : "");
}

void submit_tab_user(App& app) {
  app.state.mode.reset();
  const store::Tab* tab = app.state.tab();
  const std::string user = submitted_text(app.state);
  if (tab == nullptr || user.empty()) return;
  save_and_reload(app, store::set_tab_user(app.store, tab->id, user));
}

void open_tab_sudo(App& app) {
  // No prompt opens while locked; the status shows NEEDS_MASTER instead.
  if (!app.state.unlocked()) {
    app.state.status = NEEDS_MASTER;
    return;
  }
  open_password_prompt(app, Mode::TabSudo);
}

void submit_tab_sudo(App& app) {
  app.state.mode.reset();
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr || !app.state.master_key) return;
  const std::int64_t tab_id = tab->id;
  auto cell = seal_typed_password(app.state);
  if (!cell) {
    app.state.status = "Failed: " + cell.error().chain();
    return;
  }
  // The success message is handed to save_and_reload together with the write status.
  save_and_reload(app, store::set_tab_sudo_password(app.store, tab_id, *cell),
                  "Tab default password saved.");
}

}  // namespace tarnwick::app
