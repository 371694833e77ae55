/*
 * Tab navigation and lifecycle on an App. Navigation goes through switch_tab, which bounds-checks
 * the index, resets the cursor and rebuilds the rows. Create and rename open a text prompt whose
 * submission writes to the store through save_and_reload. Deletion takes two steps: ask_delete_tab
 * captures the current tab's servers as the question and enters DeleteTab mode.
 * delete_confirmed_tab then takes that question back, rechecks it against the current tab and the
 * stored tab count, deletes, and cancels key jobs aimed at those servers.
 */
#include "app/tabs/tabs.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/confirm_targets.hpp"
#include "app/input/prompts.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

void cycle_tab(App& app, bool forward) {
  const std::size_t n = app.state.tabs.size();
  if (n < 2) return;
  // Wraps round modulo n, adding n before subtracting so the unsigned index never goes negative;
  // e.g. with n 3 and tab 0, backwards gives (0+3-1)%3 = 2.
  switch_tab(app, forward ? (app.state.current_tab + 1) % n : (app.state.current_tab + n - 1) % n);
}

}  // namespace

void switch_tab(App& app, std::size_t index) {
  if (index >= app.state.tabs.size()) return;
  app.state.current_tab = index;
  app.state.cursor = 0;
  rebuild_rows(app.state);
}

void next_tab(App& app) { cycle_tab(app, true); }
void previous_tab(App& app) { cycle_tab(app, false); }

void jump_to_tab(App& app, const term::Key& digit) {
  if (digit.ch >= U'1' && digit.ch <= U'9')
    switch_tab(app, static_cast<std::size_t>(digit.ch - U'1'));
}

void open_new_tab(App& app) { open_text_prompt(app, Mode::NewTab); }

void submit_new_tab(App& app) {
  app.state.mode.reset();
  const std::string name = submitted_text(app.state);
  if (name.empty()) return;
  auto created = store::create_tab(app.store, name);
  // The new tab is selected only when save_and_reload reports success.
  if (!save_and_reload(app, created ? util::Status() : util::fail(created.error()))) return;
  app.state.current_tab = app.state.tabs.empty() ? 0 : app.state.tabs.size() - 1;
  app.state.cursor = 0;
  rebuild_rows(app.state);
  app.state.status = fmt::format("Created tab '{}'.", name);
}

void open_rename_tab(App& app) {
  const store::Tab* tab = app.state.tab();
  open_text_prompt(app, Mode::RenameTab, tab != nullptr ? tab->name : "");
}

void submit_rename_tab(App& app) {
  app.state.mode.reset();
  const store::Tab* tab = app.state.tab();
  const std::string name = submitted_text(app.state);
  if (tab == nullptr || name.empty()) return;
  save_and_reload(app, store::rename_tab(app.store, tab->id, name));
}

void ask_delete_tab(App& app) {
  // Every server goes with the tab: the question names how many.
  std::vector<const store::Server*> servers;
  if (const store::Tab* tab = app.state.tab()) {
    for (const store::Server& server : tab->servers) servers.push_back(&server);
  }
  app.state.question = capture_targets(app.state, servers);
  app.state.mode = Mode::DeleteTab;
}

void delete_confirmed_tab(App& app) {
  std::optional<ConfirmTarget> target = take_question<ConfirmTarget>(app.state);
  const store::Tab* tab = app.state.tab();
  // The captured target must still name the current tab; if the user switched tabs in between,
  // nothing is deleted.
  if (!target || tab == nullptr || tab->id != target->tab_id) return;
  auto live = store::load_tabs(app.store);
  if (!live) {
    app.state.status = "Failed: " + live.error().chain();
    return;
  }
  // Counts tabs from the store rather than from the loaded state, and refuses to delete the last
  // stored tab.
  if (live->size() < 2) {
    app.state.status = "Can't delete the last tab.";
    return;
  }
  std::set<std::int64_t> servers;
  // Ids of the tab's servers, used below to pick the key jobs to cancel.
  for (const store::Server& server : tab->servers) servers.insert(server.id);
  if (!write_succeeded(app, store::delete_tab(app.store, tab->id))) return;
  const std::size_t cancelled = app.jobs.cancel_key_jobs(
      [&](const executor::KeyJob& job) { return servers.contains(job.endpoint.server_id); });
  forget_running_jobs(app);
  // Moves one tab left; at index 0 it stays, which then shows the new first tab.
  if (app.state.current_tab > 0) --app.state.current_tab;
  reload(app);
  app.state.cursor = 0;
  rebuild_rows(app.state);
  // The status is replaced only when some jobs were cancelled, naming their count.
  if (cancelled > 0) app.state.status = with_cancelled_key_changes("Tab deleted.", cancelled);
}

}  // namespace tarnwick::app
