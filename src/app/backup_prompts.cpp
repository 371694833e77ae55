/*
 * Handles the answers to the export, restore and REPLACE prompts. Each submit closes its prompt
 * first and does nothing on an empty answer. A restore reads the file into state.pending_restore,
 * then either applies it at once or opens the REPLACE prompt, whose answer applies or drops it.
 * Applying replaces the store, resets the key, selection and view, reloads the model, and asks for
 * the master password when the restored store has a key-derivation salt.
 */
#include <fmt/core.h>

#include <string>

#include "app/prompt_submissions.hpp"
#include "app/prompts.hpp"
#include "app/routing_detail.hpp"
#include "store/queries.hpp"
#include "transfer/transfer.hpp"

namespace tarnwick::app {
namespace {

// An empty store, or one whose emptiness cannot be read, is restored without confirmation.
bool restore_needs_confirmation(AppState& state) {
  auto empty = transfer::store_is_empty(state.store);
  return empty && !*empty;
}

void restore_pending(AppState& state) {
  if (!state.pending_restore) return;
  // Moved out and cleared before anything can fail, so no outcome leaves a restore pending that
  // could be applied twice.
  const PendingRestore restore = std::move(*state.pending_restore);
  state.pending_restore.reset();
  if (auto replaced = transfer::replace_everything(state.store, restore.dump); !replaced) {
    state.status = "Restore failed: " + replaced.error().chain();
    return;
  }
  // The restored store has another master password, or none: the old key opens nothing.
  state.master_key.reset();
  state.secret_input.clear();
  state.new_password_first.reset();
  // The tab, key and cursor positions pointed into the store as it was before the restore, so each
  // starts again from the first.
  state.current_tab = 0;
  state.active_key = 0;
  state.cursor = 0;
  state.mark_missing = restore.dump.mark_missing;
  state.view = View::Main;
  // Server ids start over in the restored store; answers about the old servers would land
  // on new ones.
  state.ping_results.clear();
  // The store is already replaced when this fails, so the status says so instead of reporting a
  // failed restore.
  if (auto loaded = load_snapshot(state); !loaded) {
    state.status = "Restored, but reload failed: " + loaded.error().chain();
    return;
  }
  const transfer::DumpCounts counts = transfer::count_dump(restore.dump);
  const std::string summary = fmt::format("{} tab(s), {} server(s), {} key(s) from {}", counts.tabs,
                                          counts.servers, counts.keys, restore.path);
  // A stored kdf_salt means the restored file had a master password; a failed read of the salt
  // counts as no password.
  auto salt = store::meta_get(state.store, "kdf_salt");
  if (salt && salt->has_value()) {
    state.mode = Mode::Unlock;
    state.status = fmt::format("Restored {}. Enter that file's master password.", summary);
  } else {
    state.status = fmt::format("Restored {}.", summary);
  }
}

}  // namespace

void submit_export_path(AppState& state) {
  state.mode.reset();
  const std::string typed = submitted_text(state);
  if (typed.empty()) return;
  const std::string path = transfer::expand_home(typed);
  if (auto exported = transfer::export_everything(state.store, path); !exported) {
    state.status = "Export failed: " + exported.error().chain();
    return;
  }
  state.status = fmt::format("Exported everything to {}.", path);
}

void submit_restore_path(AppState& state) {
  state.mode.reset();
  const std::string typed = submitted_text(state);
  if (typed.empty()) return;
  const std::string path = transfer::expand_home(typed);
  auto dump = transfer::read_export_file(path);
  if (!dump) {
    state.status = "Import failed: " + dump.error().chain();
    return;
  }
  state.pending_restore = PendingRestore{path, std::move(*dump)};
  // Stored as pending first, because restore_pending takes it from the state.
  if (!restore_needs_confirmation(state)) return restore_pending(state);
  open_text_prompt(state, Mode::ConfirmReplace);
}

void submit_confirm_replace(AppState& state) {
  state.mode.reset();
  if (!state.pending_restore) return;
  // Asked again here: if the store has become empty meanwhile, any answer restores. Otherwise only
  // the exact, case-sensitive REPLACE goes on.
  if (restore_needs_confirmation(state) && submitted_text(state) != "REPLACE") {
    state.pending_restore.reset();
    state.status = "Restore cancelled.";
    return;
  }
  restore_pending(state);
}

}  // namespace tarnwick::app
