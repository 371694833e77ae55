/*
 * Submit handlers for tab prompts that work directly on AppState. Each first clears the prompt
 * mode, then reads the submitted text or sealed password, writes to the store and reloads through
 * detail::reload. Store write results are discarded, except in submit_new_tab, which stops when
 * tab creation fails.
 */
#include <fmt/core.h>

#include <string>

#include "app/prompt_submissions.hpp"
#include "app/prompts.hpp"
#include "app/routing_detail.hpp"
#include "app/sudo_passwords.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {

void submit_tab_sudo(AppState& state) {
  state.mode.reset();
  const store::Tab* tab = state.tab();
  // Without a current tab or an open master key, the prompt just closes and no status is set.
  if (tab == nullptr || !state.master_key) return;
  const std::int64_t tab_id = tab->id;
  auto cell = seal_typed_password(state);
  if (!cell) {
    // Sealing failure leaves the stored password as it was and shows the whole error chain.
    state.status = "Failed: " + cell.error().chain();
    return;
  }
  (void)store::set_tab_sudo_password(state.store, tab_id, *cell);
  detail::reload(state);
  state.status = "Tab default password saved.";
}

void submit_tab_user(AppState& state) {
  state.mode.reset();
  const store::Tab* tab = state.tab();
  const std::string user = submitted_text(state);
  // An empty answer is ignored rather than stored, so the old user stays.
  if (tab == nullptr || user.empty()) return;
  (void)store::set_tab_user(state.store, tab->id, user);
  detail::reload(state);
}

void submit_new_tab(AppState& state) {
  state.mode.reset();
  const std::string name = submitted_text(state);
  if (name.empty()) return;
  if (!store::create_tab(state.store, name)) return;
  detail::reload(state);
  // After reload the last tab is selected and its cursor reset; with no tabs loaded, the index
  // falls back to 0.
  state.current_tab = state.tabs.empty() ? 0 : state.tabs.size() - 1;
  state.cursor = 0;
  rebuild_rows(state);
  state.status = fmt::format("Created tab '{}'.", name);
}

void submit_rename_tab(AppState& state) {
  state.mode.reset();
  const store::Tab* tab = state.tab();
  const std::string name = submitted_text(state);
  if (tab == nullptr || name.empty()) return;
  (void)store::rename_tab(state.store, tab->id, name);
  detail::reload(state);
}

}  // namespace tarnwick::app
