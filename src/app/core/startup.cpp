#include "app/core/startup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/audit/audit_trail.hpp"
#include "app/core/app.hpp"
#include "app/core/event_loop.hpp"
#include "executor/parallel.hpp"
#include "executor/shared_connections.hpp"
#include "store/key_body.hpp"
#include "store/queries.hpp"
#include "store/store_lock.hpp"
#include "term/terminal.hpp"
#include "ui/palette.hpp"
#include "update/update.hpp"

namespace tarnwick::app {

util::Status ensure_default_tab(store::Store& store) {
  auto tabs = store::load_tabs(store);
  if (!tabs) return util::fail(tabs.error());
  if (!tabs->empty()) return {};
  auto created = store::create_tab(store, "default");
  if (!created) return util::fail(created.error());
  return {};
}

std::string privacy_note(const util::Result<store::Tightened>& tightened) {
  if (!tightened) return "Could not make the data private: " + tightened.error().chain();
  std::vector<std::string> changes;
  if (tightened->directory_was) {
    changes.push_back(fmt::format("data folder {:04o} → 0700", *tightened->directory_was));
  }
  if (tightened->database_was) {
    changes.push_back(
        fmt::format("{} {:04o} → 0600", store::DATABASE_FILE, *tightened->database_was));
  }
  if (changes.empty()) return {};
  return fmt::format("Made private to you: {}.", fmt::join(changes, ", "));
}

util::Status run_interactive(bool incognito) {
  if (isatty(STDOUT_FILENO) == 0) return util::fail(NOT_A_TERMINAL);
  auto store = store::open_store();
  if (!store) return util::fail(store.error());
  const std::string file = store->path().string();
  auto salt = store::meta_get(*store, "kdf_salt");
  if (!salt) return util::fail("reading " + file, salt.error());
  auto mark_missing = store::meta_get(*store, "mark_missing");
  if (!mark_missing) return util::fail("reading " + file, mark_missing.error());

  auto dir = store::data_dir();
  if (!dir) return util::fail(dir.error());
  // An older version, or a hand-made folder, may have left the data readable by others.
  const std::string note = privacy_note(store::make_private(*dir));
  // Without the lock the interface still works; only a command-line restore is not held off.
  auto lock = store::StoreLock::shared(*dir);

  App app(std::move(*store));
  if (lock) app.store_lock = std::move(*lock);
  // A result ends the loop's wait for the terminal as it arrives.
  app.jobs.wake_on_report(term::wake);
  app.wake = term::wake;
  app.state.incognito = incognito;
  app.state.mark_missing = *mark_missing == store::Blob{'1'};
  if (auto created = ensure_default_tab(app.store); !created) {
    return util::fail("writing " + file, created.error());
  }
  if (salt->has_value()) {
    app.state.mode = Mode::Unlock;
    app.state.status = "Locked — enter master password (Esc quits).";
  } else {
    app.state.status = "No master password set — Settings (s) → m to enable actions.";
  }
  if (!note.empty()) app.state.status += "  " + note;
  const executor::ParallelSetting parallel = executor::parallel_from_environment();
  app.jobs.set_workers(parallel.workers);
  if (parallel.ignored) app.state.status += "  " + executor::parallel_ignored_note();
  // Key lines with options stored before their bodies were read past the options.
  if (auto refreshed = store::refresh_key_bodies(app.store); !refreshed) {
    return util::fail("writing " + file, refreshed.error());
  }
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    return util::fail("reading " + file, loaded.error());
  }
  if (auto version = store::data_version(app.store)) app.seen_data_version = *version;

  auto notice = std::make_shared<update::UpdateNotice>();
  update::start_release_check(notice);

  term::Terminal terminal;
  terminal.keep_apart(ui::palette::SHADED_BACKGROUNDS);
  if (auto entered = terminal.enter(); !entered) return entered;
  util::Status result = run_event_loop(terminal, app, *notice);
  terminal.leave();
  // Ends every ssh still running before the process goes, then the shared connections left
  // open for later runs.
  app.jobs.stop_all();
  // What was queued and not seen through is told before the program goes.
  if (const std::string unwritten = write_outcomes(app, take_unfinished(app));
      !unwritten.empty() && result) {
    result = util::fail("the audit log", util::Error(unwritten));
  }
  app.import_read.reset();
  executor::stop_shared_connections();
  app.state.wipe_secrets();
  return result;
}

}  // namespace tarnwick::app
