#include "app/backup/backup.hpp"

#include <fmt/core.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/input/prompts.hpp"
#include "store/queries.hpp"
#include "transfer/dump.hpp"
#include "transfer/transfer.hpp"

namespace tarnwick::app {
namespace {

// Only a store known to be empty is restored without the typed confirmation.
bool restore_needs_confirmation(App& app) {
  auto empty = transfer::store_is_empty(app.store);
  return !empty || !*empty;
}

// The store to itself while it is replaced: another interface would go on with the old
// server ids.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(std::optional<store::StoreLock>& lock) : lock_(lock) {}
  ~ExclusiveHold() {
    if (taken_) (void)lock_->make_shared();
  }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  util::Status take() {
    if (!lock_) return {};
    if (auto alone = lock_->make_exclusive(); !alone) return alone;
    taken_ = true;
    return {};
  }

 private:
  std::optional<store::StoreLock>& lock_;
  bool taken_ = false;
};

void restore(App& app, const model::RestoreQuestion& file) {
  if (!file.dump) return;
  const transfer::Dump& dump = *file.dump;
  ExclusiveHold hold(app.store_lock);
  if (auto alone = hold.take(); !alone) {
    app.state.status = "Restore refused: " + alone.error().chain();
    return;
  }
  // Before the store changes: no queued key change may start on a server of the old one.
  const std::size_t cancelled =
      app.jobs.cancel_key_jobs([](const executor::KeyJob&) { return true; });
  if (auto replaced = transfer::replace_everything(app.store, dump); !replaced) {
    app.state.status =
        with_cancelled_key_changes("Restore failed: " + replaced.error().chain(), cancelled);
    return;
  }
  // The restored store has another master password, or none: the old key opens nothing. The
  // file's sealed passwords may not open with its own: the next key is tried on them.
  app.state.master_key.reset();
  app.check_cells_after_restore = true;
  app.state.secret_input.clear();
  app.state.new_password_first.reset();
  app.state.current_tab = 0;
  app.state.active_key = 0;
  app.state.cursor = 0;
  app.state.mark_missing = dump.mark_missing;
  app.state.view = View::Main;
  // Server ids start over in the restored store: answers, panes and selections about the old
  // servers would land on new ones.
  forget_running_jobs(app);
  app.state.ping_results.clear();
  app.state.unreadable_accounts.clear();
  app.state.unrecorded_servers.clear();
  app.state.rows.clear();
  app.state.question = std::monostate{};
  app.state.heatmap.reset();
  app.state.homes.reset();
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    app.state.status = with_cancelled_key_changes(
        "Restored, but reload failed: reading " + app.store.path().string() + ": " +
            loaded.error().chain(),
        cancelled);
    return;
  }
  const transfer::DumpCounts counts = transfer::count_dump(dump);
  const std::string summary = fmt::format("{} tab(s), {} server(s), {} key(s) from {}", counts.tabs,
                                          counts.servers, counts.keys, file.path);
  const std::string restored =
      with_cancelled_key_changes(fmt::format("Restored {}.", summary), cancelled);
  auto salt = store::meta_get(app.store, "kdf_salt");
  if (salt && salt->has_value()) {
    app.state.mode = Mode::Unlock;
    app.state.status = restored + " Enter that file's master password.";
  } else {
    app.state.status = restored;
  }
}

// The bytes go through the parser first, then the servers become records.
std::string import_progress_text(const transfer::BackgroundRead& read) {
  const transfer::ReadProgress progress = read.progress();
  const std::string path = read.path().string();
  if (progress.file_servers > 0) {
    return fmt::format("Reading {}… {} of {} servers (Esc cancels)", path, progress.servers,
                       progress.file_servers);
  }
  constexpr double MB = 1024.0 * 1024.0;
  return fmt::format("Reading {}… {:.1f} of {:.1f} MB (Esc cancels)", path,
                     static_cast<double>(progress.bytes) / MB,
                     static_cast<double>(progress.file_bytes) / MB);
}

// The file is read: what follows is the same as for any file read at once.
void go_on_with_file(App& app, const std::string& path, util::Result<transfer::Dump> dump) {
  if (!dump) {
    app.state.status = "Import failed: " + dump.error().chain();
    return;
  }
  const transfer::DumpCounts counts = transfer::count_dump(*dump);
  model::RestoreQuestion file{path, counts.tabs, counts.servers, dump->exported_at,
                              std::make_shared<const transfer::Dump>(std::move(*dump))};
  if (!restore_needs_confirmation(app)) return restore(app, file);
  open_text_prompt(app, Mode::ConfirmReplace);
  app.state.question = std::move(file);
}

}  // namespace

std::string default_export_path(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 16> date{};
  const std::size_t size = std::strftime(date.data(), date.size(), "%Y-%m-%d", &local);
  return fmt::format("~/tarnwick-{}.toml", std::string_view(date.data(), size));
}

void open_export(App& app) { open_export_prompt(app, std::time(nullptr)); }

void open_export_prompt(App& app, std::time_t now) {
  open_text_prompt(app, Mode::ExportPath, default_export_path(now));
}

void open_restore_prompt(App& app) {
  if (import_running(app)) {
    app.state.status = "An import is already running — wait for it, or Esc to cancel it.";
    return;
  }
  // A cancelled read ends at its next look at the stop.
  app.import_read.reset();
  open_text_prompt(app, Mode::RestorePath);
}

void submit_export_path(App& app) {
  app.state.mode.reset();
  const std::string typed = submitted_text(app.state);
  if (typed.empty()) return;
  const std::string path = transfer::expand_home(typed);
  if (auto exported = transfer::export_everything(app.store, path); !exported) {
    app.state.status = "Export failed: " + exported.error().chain();
    return;
  }
  app.state.status = fmt::format("Exported everything to {}.", path);
}

void submit_restore_path(App& app) {
  app.state.mode.reset();
  const std::string typed = submitted_text(app.state);
  if (typed.empty()) return;
  if (import_running(app)) return;
  app.import_read.reset();
  app.import_read.emplace(transfer::expand_home(typed), app.wake);
  app.state.status = import_progress_text(*app.import_read);
}

void submit_confirm_replace(App& app) {
  app.state.mode.reset();
  std::optional<model::RestoreQuestion> file = take_question<model::RestoreQuestion>(app.state);
  if (!file) return;
  if (restore_needs_confirmation(app) && submitted_text(app.state) != "REPLACE") {
    app.state.status = "Restore cancelled.";
    return;
  }
  restore(app, *file);
}

bool import_running(const App& app) {
  return app.import_read.has_value() && !app.import_read->cancelled();
}

void cancel_import(App& app) {
  if (!import_running(app)) return;
  app.import_read->cancel();
  app.state.status = "Import cancelled.";
}

bool follow_import(App& app) {
  if (!app.import_read) return false;
  if (app.import_read->cancelled()) {
    // Its result, the cancel, says nothing new; the thread is gone once it is in.
    if (app.import_read->take()) app.import_read.reset();
    return false;
  }
  // The file's questions open only when no prompt is open: they would take its place.
  std::optional<util::Result<transfer::Dump>> result;
  if (!app.state.mode) result = app.import_read->take();
  if (!result) {
    std::string shown = import_progress_text(*app.import_read);
    if (shown == app.state.status) return false;
    app.state.status = std::move(shown);
    return true;
  }
  const std::string path = app.import_read->path().string();
  app.import_read.reset();
  go_on_with_file(app, path, std::move(*result));
  return true;
}

}  // namespace tarnwick::app
