#include "app/matrix/navigation.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/core/confirm_targets.hpp"
#include "app/input/routing_detail.hpp"
#include "store/queries.hpp"
#include "textarea/text_input.hpp"

namespace tarnwick::app {
namespace {

store::Tab* current_tab(App& app) {
  return app.state.current_tab < app.state.tabs.size() ? &app.state.tabs[app.state.current_tab]
                                                       : nullptr;
}

}  // namespace

void ask_delete_server(App& app) {
  const store::Server* server = app.state.selected_server();
  if (server == nullptr) return;
  app.state.question = capture_targets(app.state, {server});
  app.state.mode = Mode::DeleteServer;
}

void delete_confirmed_server(App& app) {
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  const store::Tab* tab = app.state.tab();
  if (!target || target->servers.empty() || tab == nullptr || tab->id != target->tab_id ||
      app.state.tab_server(target->servers.front().id) == nullptr) {
    return;
  }
  // A refused delete must not read as done: the reload would show the server still there.
  if (!write_succeeded(app.state, store::delete_server(app.store, target->servers.front().id))) {
    return;
  }
  forget_running_jobs(app);
  reload(app);
  app.state.status = "Server deleted.";
}

void ask_delete_tab(App& app) {
  app.state.question = capture_targets(app.state, {});
  app.state.mode = Mode::DeleteTab;
}

void delete_confirmed_tab(App& app) {
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  const store::Tab* tab = app.state.tab();
  if (!target || tab == nullptr || tab->id != target->tab_id) return;
  auto live = store::load_tabs(app.store);
  if (!live) {
    app.state.status = "Failed: " + live.error().chain();
    return;
  }
  if (live->size() < 2) {
    app.state.status = "Can't delete the last tab.";
    return;
  }
  if (!write_succeeded(app.state, store::delete_tab(app.store, tab->id))) return;
  forget_running_jobs(app);
  if (app.state.current_tab > 0) --app.state.current_tab;
  reload(app);
  app.state.cursor = 0;
  rebuild_rows(app.state);
}

void set_selected_collapsed(App& app, bool collapsed) {
  const Row* row = app.state.selected_row();
  store::Tab* tab = current_tab(app);
  if (row == nullptr || row->kind != RowKind::Server || tab == nullptr ||
      row->server >= tab->servers.size()) {
    return;
  }
  store::Server& server = tab->servers[row->server];
  // The flag holds for this run even when it cannot be stored.
  write_succeeded(app.state, store::set_server_collapsed(app.store, server.id, collapsed));
  server.collapsed = collapsed;
  rebuild_rows(app.state);
}

void toggle_collapse_all(App& app) {
  store::Tab* tab = current_tab(app);
  if (tab == nullptr) return;
  const bool any_expanded = std::any_of(tab->servers.begin(), tab->servers.end(),
                                        [](const store::Server& s) { return !s.collapsed; });
  write_succeeded(app.state, store::set_tab_collapsed(app.store, tab->id, any_expanded));
  for (store::Server& server : tab->servers) server.collapsed = any_expanded;
  app.state.cursor = 0;
  rebuild_rows(app.state);
}

void toggle_mark_missing(App& app) {
  app.state.mark_missing = !app.state.mark_missing;
  const store::Blob value{static_cast<unsigned char>(app.state.mark_missing ? '1' : '0')};
  if (auto saved = store::meta_upsert(app.store, "mark_missing", value); !saved) {
    app.state.status = "Could not save setting: " + saved.error().chain();
    return;
  }
  app.state.status = app.state.mark_missing
                         ? "Marking servers without the active key (* again to hide)."
                         : "Missing-key marks hidden.";
}

void switch_tab(App& app, std::size_t index) {
  if (index >= app.state.tabs.size()) return;
  app.state.current_tab = index;
  app.state.cursor = 0;
  rebuild_rows(app.state);
}

void open_key_view(App& app) {
  const store::User* user = app.state.selected_user();
  if (user == nullptr) {
    app.state.status = "Move to a user row to inspect its keys.";
    return;
  }
  KeyView view;
  view.account = user->name;
  for (const store::AuthorizedKey& key : user->keys) {
    view.entries.push_back({std::string(key.type()), std::string(key.body()),
                            std::string(key.comment()),
                            app.state.keyring_bodies.contains(std::string(key.body()))});
  }
  app.state.question = std::move(view);
}

void adopt_listed_key(App& app) {
  const KeyView* listed = std::get_if<KeyView>(&app.state.question);
  if (listed == nullptr) return;
  // Without a selected entry (an account without keys) there is nothing new to adopt either.
  if (listed->cursor >= listed->entries.size() ||
      app.state.keyring_bodies.contains(listed->entries[listed->cursor].body)) {
    app.state.status = "That key is already in your keyring.";
    return;
  }
  const KeyViewEntry& entry = listed->entries[listed->cursor];
  AdoptKey adopt{entry.key_type, entry.body, entry.comment};
  app.state.input = textarea::TextInput(entry.comment);
  KeyView view = std::move(*take_question<KeyView>(app.state));
  app.state.question = model::KeyAdoption{std::move(view), std::move(adopt)};
  app.state.mode = Mode::NameKey;
}

}  // namespace tarnwick::app
