/*
 * Puts the master key into state and takes it out. An unlock or a first password goes through
 * install_key, which also starts the key worker; a change replaces the key in place.
 * submit_new_master keeps the first entry in new_password_first and switches to RepeatMaster,
 * where submit_repeat_master compares both and either starts again or sets or changes the
 * password. Typed secrets are wiped after each step, and seal_typed_password seals the prompt's
 * secret under the current key.
 */
#include "app/master/master_password.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "app/input/prompts.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "app/master/unopenable_cells.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

// The vault is open from here on: by an unlock or by a first master password.
void install_key(App& app, const MasterKey& key) {
  // The key is in state before the worker starts.
  app.state.master_key.emplace(key);
  start_key_worker(app);
}

void wipe_typed_passwords(App& app) {
  app.state.secret_input.clear();
  app.state.new_password_first.reset();
}

}  // namespace

void submit_unlock(App& app) {
  auto key = vault::unlock_vault(app.store, app.state.secret_input.text());
  // Cleared before the result is looked at, so the typed password is gone either way.
  app.state.secret_input.clear();
  if (!key) {
    // Which check failed is not shown: every failure reads as a wrong password.
    app.state.status = "Wrong master password — try again (Esc quits).";
    return;
  }
  install_key(app, *key);
  app.state.mode.reset();
  app.state.status = "Unlocked.";
  reload(app);
  // After reload, the check for unopenable sudo passwords adds to the status set here.
  ask_about_unopenable_cells(app);
}

void open_new_master(App& app) {
  app.state.new_password_first.reset();
  open_password_prompt(app, Mode::NewMaster);
}

void submit_new_master(App& app) {
  // An empty first entry closes the prompt.
  if (app.state.secret_input.empty()) {
    app.state.mode.reset();
    app.state.status = "Master password cannot be empty.";
    return;
  }
  app.state.new_password_first.emplace(app.state.secret_input.text());
  app.state.secret_input.clear();
  app.state.mode = Mode::RepeatMaster;
}

void submit_repeat_master(App& app) {
  // No kept first entry counts as a mismatch.
  const bool same = app.state.new_password_first &&
                    app.state.secret_input.bytes().equals(*app.state.new_password_first);
  if (!same) {
    wipe_typed_passwords(app);
    app.state.mode = Mode::NewMaster;
    app.state.status = "Passwords don't match — enter the new password again.";
    return;
  }
  app.state.mode.reset();
  // A view into the secret input; it is used before wipe_typed_passwords clears that input.
  const std::string_view password = app.state.secret_input.text();
  if (app.state.master_key) {
    // The old key is taken out for the change and put back when it fails.
    const MasterKey old_key = *app.state.master_key;
    app.state.master_key.reset();
    if (auto changed = vault::change_master_password(app.store, old_key, password)) {
      app.state.master_key.emplace(*changed);
      app.state.status = "Master password changed.";
    } else {
      app.state.master_key.emplace(old_key);
      app.state.status = "Change failed: " + store_failure(app, changed.error());
    }
  } else if (auto key = vault::set_master_password(app.store, password)) {
    install_key(app, *key);
    app.state.status = "Master password set. Actions enabled.";
  } else {
    app.state.status = "Failed: " + store_failure(app, key.error());
  }
  wipe_typed_passwords(app);
  reload(app);
  ask_about_unopenable_cells(app);
}

util::Result<std::optional<store::Blob>> seal_typed_password(const AppState& state) {
  if (!state.master_key) return util::fail("the vault is locked");
  // An empty prompt succeeds with no blob, which is told apart from the failure of a locked vault.
  if (state.secret_input.empty()) return std::optional<store::Blob>();
  auto cell = vault::seal_secret(*state.master_key, state.secret_input.text());
  if (!cell) return util::fail(cell.error());
  return std::optional<store::Blob>(std::move(*cell));
}

}  // namespace tarnwick::app
