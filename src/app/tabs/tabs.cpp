#include <fmt/core.h>

#include <string>

#include "app/input/prompt_submissions.hpp"
#include "app/input/prompt_table.hpp"
#include "app/input/routing_detail.hpp"
#include "app/servers/server_settings.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {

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
  save_and_reload(app, store::set_tab_sudo_password(app.store, tab_id, *cell),
                  "Tab default password saved.");
}

void submit_tab_user(App& app) {
  app.state.mode.reset();
  const store::Tab* tab = app.state.tab();
  const std::string user = submitted_text(app.state);
  if (tab == nullptr || user.empty()) return;
  save_and_reload(app, store::set_tab_user(app.store, tab->id, user));
}

void submit_new_tab(App& app) {
  app.state.mode.reset();
  const std::string name = submitted_text(app.state);
  if (name.empty()) return;
  auto created = store::create_tab(app.store, name);
  if (!save_and_reload(app, created ? util::Status() : util::fail(created.error()))) return;
  app.state.current_tab = app.state.tabs.empty() ? 0 : app.state.tabs.size() - 1;
  app.state.cursor = 0;
  rebuild_rows(app.state);
  app.state.status = fmt::format("Created tab '{}'.", name);
}

void submit_rename_tab(App& app) {
  app.state.mode.reset();
  const store::Tab* tab = app.state.tab();
  const std::string name = submitted_text(app.state);
  if (tab == nullptr || name.empty()) return;
  save_and_reload(app, store::rename_tab(app.store, tab->id, name));
}

}  // namespace tarnwick::app
