/*
 * Starts an interactive session: it requires stdout to be a terminal, opens the store, reads the
 * kdf_salt and mark_missing metadata, and then builds AppState around the store. Before the
 * terminal is entered, it makes sure a tab exists, picks Unlock mode when a salt is stored, loads
 * the snapshot and starts the release check. The event loop then runs inside the terminal, and
 * leaving the terminal and wiping secrets follow the loop whatever it returns.
 */
#include "app/startup.hpp"

#include <unistd.h>

#include <memory>

#include "app/event_loop.hpp"
#include "app/state.hpp"
#include "store/queries.hpp"
#include "term/terminal.hpp"
#include "update/update.hpp"

namespace tarnwick::app {

// Creates a tab named "default" only when the store holds none, so later code can count on at
// least one tab; load or create errors are passed up unchanged.
util::Status ensure_default_tab(store::Store& store) {
  auto tabs = store::load_tabs(store);
  if (!tabs) return util::fail(tabs.error());
  if (!tabs->empty()) return {};
  auto created = store::create_tab(store, "default");
  if (!created) return util::fail(created.error());
  return {};
}

util::Status run_interactive(bool incognito) {
  if (isatty(STDOUT_FILENO) == 0) return util::fail(NOT_A_TERMINAL);
  auto store = store::open_store();
  if (!store) return util::fail(store.error());
  auto salt = store::meta_get(*store, "kdf_salt");
  if (!salt) return util::fail(salt.error());
  auto mark_missing = store::meta_get(*store, "mark_missing");
  if (!mark_missing) return util::fail(mark_missing.error());

  AppState state(std::move(*store));
  state.incognito = incognito;
  // The flag is on only when the stored value equals the single byte '1'; a missing or different
  // value leaves it off.
  state.mark_missing = *mark_missing == store::Blob{'1'};
  if (auto created = ensure_default_tab(state.store); !created) return created;
  // A stored salt means a master password exists, so the session starts locked in Unlock mode
  // rather than in the main view.
  if (salt->has_value()) {
    state.mode = Mode::Unlock;
    state.status = "Locked — enter master password (Esc quits).";
  } else {
    state.status = "No master password set — Settings (s) → m to enable actions.";
  }
  if (auto loaded = load_snapshot(state); !loaded) return loaded;

  // The notice is held in a shared pointer handed to the release check, while the event loop
  // receives it by reference.
  auto notice = std::make_shared<update::UpdateNotice>();
  update::start_release_check(notice);

  term::Terminal terminal;
  if (auto entered = terminal.enter(); !entered) return entered;
  util::Status result = run_event_loop(terminal, state, *notice);
  terminal.leave();
  state.wipe_secrets();
  return result;
}

}  // namespace tarnwick::app
