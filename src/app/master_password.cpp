#include <string>

#include "app/prompt_submissions.hpp"
#include "app/remote_jobs.hpp"
#include "app/routing_detail.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

// The vault is open from here on: by an unlock or by a first master password.
void install_key(AppState& state, const MasterKey& key) {
  state.master_key.emplace(key);
  start_key_worker(state);
}

void wipe_typed_passwords(AppState& state) {
  state.secret_input.clear();
  state.new_password_first.reset();
}

}  // namespace

void submit_unlock(AppState& state) {
  auto key = vault::unlock_vault(state.store, state.secret_input.text());
  state.secret_input.clear();
  if (!key) {
    // Which check failed is not shown: every failure reads as a wrong password.
    state.status = "Wrong master password — try again (Esc quits).";
    return;
  }
  install_key(state, *key);
  state.mode.reset();
  state.status = "Unlocked.";
  detail::reload(state);
}

void submit_new_master(AppState& state) {
  if (state.secret_input.empty()) {
    state.mode.reset();
    state.status = "Master password cannot be empty.";
    return;
  }
  state.new_password_first.emplace(state.secret_input.text());
  state.secret_input.clear();
  state.mode = Mode::RepeatMaster;
}

void submit_repeat_master(AppState& state) {
  const bool same =
      state.new_password_first && state.secret_input.bytes().equals(*state.new_password_first);
  if (!same) {
    wipe_typed_passwords(state);
    state.mode = Mode::NewMaster;
    state.status = "Passwords don't match — enter the new password again.";
    return;
  }
  state.mode.reset();
  const std::string_view password = state.secret_input.text();
  if (state.master_key) {
    // The old key is taken out for the change and put back when it fails.
    const MasterKey old_key = *state.master_key;
    state.master_key.reset();
    if (auto changed = vault::change_master_password(state.store, old_key, password)) {
      state.master_key.emplace(*changed);
      state.status = "Master password changed.";
    } else {
      state.master_key.emplace(old_key);
      state.status = "Change failed: " + changed.error().chain();
    }
  } else if (auto key = vault::set_master_password(state.store, password)) {
    install_key(state, *key);
    state.status = "Master password set. Actions enabled.";
  } else {
    state.status = "Failed: " + key.error().chain();
  }
  wipe_typed_passwords(state);
  detail::reload(state);
}

}  // namespace tarnwick::app
