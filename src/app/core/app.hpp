#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audit/entry.hpp"
#include "audit/log_file.hpp"
#include "executor/jobs.hpp"
#include "executor/supervisor.hpp"
#include "model/state.hpp"
#include "store/store.hpp"
#include "store/store_lock.hpp"
#include "transfer/background_read.hpp"
#include "util/error.hpp"

namespace tarnwick::app {

// The model's names, used throughout the application.
using model::AdoptKey;
using model::AppState;
using model::ConfirmTarget;
using model::KeyView;
using model::KeyViewEntry;
using model::MasterKey;
using model::matches_filter;
using model::Mode;
using model::PendingAccountOp;
using model::PendingFill;
using model::prompt_kind;
using model::PromptKind;
using model::rebuild_rows;
using model::Row;
using model::RowKind;
using model::ServerInfo;
using model::TargetServer;
using model::View;

using executor::ActionKind;

// What every action that needs the vault says while it is locked.
inline constexpr const char* NEEDS_MASTER = "Set a master password first (Settings → m).";

// The results of one action job so far; summarised when the last one expected arrives.
struct ActionTally {
  std::optional<ActionKind> kind;
  std::int64_t remaining = 0;
  std::int64_t ok = 0;
  std::int64_t failed = 0;
  std::vector<std::pair<std::int64_t, std::string>> refusals;
};

// The answers of one ping job so far, and the text it showed when it started.
struct PingTally {
  std::size_t remaining = 0;
  std::size_t reachable = 0;
  std::size_t unreachable = 0;
  std::string status;
};

// The results of one fill-down so far; summed up when none is expected any more.
struct FillTally {
  std::size_t remaining = 0;
  std::size_t ok = 0;
  std::size_t failed = 0;
};

// The terminal's size as of the last frame drawn, for keys whose reach depends on it.
struct ScreenSize {
  int width = 0;
  int height = 0;
};

// The running application: the store, the model the screens draw, and the jobs in flight.
// Everything here belongs to the event loop's thread.
struct App {
  explicit App(store::Store opened) : store(std::move(opened)) {}

  store::Store store;
  AppState state;
  // Bookkeeping of the jobs in flight, by job number.
  std::map<std::uint64_t, ActionTally> action_tallies;
  std::map<std::uint64_t, model::ScanProgress> scans;
  std::map<std::uint64_t, PingTally> ping_tallies;
  // Fill-downs by their first key job, and the fill-down of each of their key jobs.
  std::map<std::uint64_t, FillTally> fill_tallies;
  std::map<std::uint64_t, std::uint64_t> fill_of_key_job;
  // The job whose answers fill the open homes view; answers of any other job are not shown.
  std::optional<std::uint64_t> homes_job;
  // Accounts whose key file the scans in flight could not read, for their summary.
  std::size_t unreadable_in_scans = 0;
  // The status text a scan showed when it started: "Scan complete." replaces it, and only it,
  // once every scan has finished.
  std::optional<std::string> scan_status;
  // The outcome the scans in flight follow up (an account change's summary): theirs is joined
  // to it, so that neither hides the other.
  std::optional<std::string> scan_follows;
  // Results that arrived for jobs of an earlier generation and were not applied.
  std::uint64_t dropped_events = 0;
  // Results of servers another program deleted while their job ran, which had nowhere to go.
  std::uint64_t results_of_gone_servers = 0;
  // The interface's shared hold on the store, made exclusive while a restore replaces it.
  std::optional<store::StoreLock> store_lock;
  // The store's data_version when this process last read it: another process's commit
  // changes it.
  std::optional<std::int64_t> seen_data_version;
  // Set once the store's file was removed or replaced under this program: what every failed
  // write then says instead of SQLite's "attempt to write a readonly database".
  std::optional<std::string> store_lost;
  ScreenSize screen;
  // Where every change on a server is told before it is made, and its outcome after.
  audit::Log audit_log;
  // The intent lines of the changes whose outcome is not known yet, by job number and server.
  std::map<std::pair<std::uint64_t, std::int64_t>, audit::Entry> audit_pending;
  // A restore happened: the next key installed is tried on every sealed sudo password.
  bool check_cells_after_restore = false;
  // Ends the event loop's wait for the terminal (term::wake); empty where nothing waits.
  std::function<void()> wake;
  // The export file being read for a restore; one at a time. Going away stops and joins it.
  std::optional<transfer::BackgroundRead> import_read;
  // Declared last so that it stops and joins its threads before anything else goes.
  executor::JobSupervisor jobs;
};

// Takes the open question out when it is of kind T, leaving none open.
template <class T>
std::optional<T> take_question(AppState& state) {
  T* asked = std::get_if<T>(&state.question);
  if (asked == nullptr) return std::nullopt;
  std::optional<T> taken(std::move(*asked));
  state.question = std::monostate{};
  return taken;
}

// What a closing prompt leaves open: the pane it was opened over (the information pane, or the
// key list a key adoption came from). Anything else it asked about goes with it.
void close_prompt_question(AppState& state);

// Reloads the model from the store; a failure is shown in the status line.
void reload(App& app);

// Shows "Failed: {error}" for a failed write (what store_lost says once the store's file is
// gone); true when the write succeeded.
bool write_succeeded(App& app, const util::Status& written);

// A failed store write's error as shown: store_lost once the file is gone, else its chain.
std::string store_failure(const App& app, const util::Error& error);

// A change made from a prompt or a panel: reloads, then shows `done` when it was stored and
// "Failed: …" when it was not. True when stored.
bool save_and_reload(App& app, const util::Status& written, std::string_view done = {});

// The results of every job started so far will be dropped when they arrive: the fleet they
// are about was replaced or lost servers. Their busy marks, tallies and progress go too.
void forget_running_jobs(App& app);

// `done`, a text ending in ".", told how many queued key changes were cancelled: when there
// were any, "; {n} queued key change(s) cancelled." takes the place of its final period.
std::string with_cancelled_key_changes(std::string_view done, std::size_t cancelled);

// Two outcomes that arrived together, both shown: "{first}; {second}", without the period
// that ended the first.
std::string joined_outcomes(std::string_view first, std::string_view second);

// q and Esc: quits at once, or asks first while key changes are queued or running.
void request_quit(App& app);
// While the quit question is open, it counts the key changes queued or running now. True when
// the count changed.
bool recount_quit_question(App& app);

// Index moved by delta within [0, size), clamped at both ends (0 when size is 0).
std::size_t step_clamped(std::size_t index, long long delta, std::size_t size);

}  // namespace tarnwick::app
