/*
 * Applies the results of action, key and ping jobs to the application state and the store, and
 * runs a batch of job events inside one store transaction. apply_events sends each event to its
 * ingest_* handler. Handlers only set batch.reload, and finish_batch reloads the fleet once at the
 * end. Action results are counted in state.action_tally. When the last expected result arrives,
 * complete_action_job writes the summary and clears the counts, and for account jobs it reloads
 * and starts a refresh scan. Key results mirror the added or removed key into the store's user
 * rows.
 */
#include <fmt/core.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/fleet_ops.hpp"
#include "app/ingest.hpp"
#include "app/routing_detail.hpp"
#include "executor/scripts.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

using executor::ActionKind;

// An empty optional equals neither kind, so no running job counts as an account job.
bool is_account_job(std::optional<ActionKind> kind) {
  return kind == ActionKind::AccountCreate || kind == ActionKind::AccountDelete;
}

// Counts one result of the action job in flight; true when it was the last one expected.
bool count_down(ActionTally& tally) {
  // Remaining never goes below zero: 3 becomes 2 (false), and 1 becomes 0 (true). A result
  // arriving when remaining is already 0 stays at 0 and also returns true.
  const std::int64_t before = tally.remaining;
  tally.remaining = std::max<std::int64_t>(before - 1, 0);
  return before <= 1;
}

void complete_action_job(AppState& state, IngestBatch& batch) {
  ActionTally& tally = state.action_tally;
  const std::optional<ActionKind> kind = tally.kind;
  // The summary is built before the reset, because it reads the kind, the counts and the refusals.
  std::string summary = action_summary(tally);
  // remaining is not touched here: count_down has already brought it to zero.
  tally.kind.reset();
  tally.ok = 0;
  tally.failed = 0;
  tally.refusals.clear();
  if (is_account_job(kind)) {
    // The refresh scan chooses its servers from the reloaded fleet, so reload now.
    detail::reload(state);
    // The fleet was just reloaded, so the batch end need not reload again unless a later event in
    // the batch sets the flag.
    batch.reload = false;
    scan_tab(state, false);
    summary += " Refreshing…";
  } else {
    // Other jobs leave the reload to the end of the batch.
    batch.reload = true;
  }
  state.status = std::move(summary);
}

void mirror_added_key(AppState& state, const executor::KeyOk& event) {
  // The key is matched by its body against the in-memory keyring, whose entry supplies the full
  // line stored below.
  const auto key = std::find_if(
      state.keyring.begin(), state.keyring.end(),
      [&](const store::KeyringKey& candidate) { return candidate.body == event.key_body; });
  // Deleted from the keyring meanwhile: the server has it, the store does not learn it.
  if (key == state.keyring.end()) return;
  const std::string line = executor::key_line_of(*key);
  // An outer empty result means the lookup failed, so nothing is recorded. An inner empty result
  // means the account has no row yet, so one is inserted.
  auto user = store::find_user(state.store, event.server_id, event.account);
  if (!user) return;
  std::int64_t user_id = 0;
  if (*user) {
    user_id = **user;
  } else {
    auto inserted = store::insert_user(state.store, event.server_id, event.account);
    if (!inserted) return;
    user_id = *inserted;
  }
  auto present = store::has_authorized_key(state.store, user_id, event.key_body);
  // A key is inserted only when the lookup succeeded and found it absent. A failed lookup inserts
  // nothing.
  if (present && !*present) {
    (void)store::insert_authorized_key(state.store, user_id, event.key_body, line);
  }
}

void mirror_removed_key(AppState& state, const executor::KeyOk& event) {
  // A key is deleted only when the account's row was found. Without a row there is nothing to
  // delete.
  auto user = store::find_user(state.store, event.server_id, event.account);
  if (user && *user) (void)store::delete_authorized_key(state.store, **user, event.key_body);
}

}  // namespace

std::string action_summary(const ActionTally& tally) {
  std::string summary = fmt::format("{}: {} ok", executor::action_kind_name(tally.kind), tally.ok);
  if (tally.failed != 0) summary += fmt::format(", {} failed", tally.failed);
  if (!tally.refusals.empty()) {
    // The count covers every refusal, but only the first refusal's reason is shown.
    summary +=
        fmt::format(", {} refused ({})", tally.refusals.size(), tally.refusals.front().second);
  }
  summary += ".";
  return summary;
}

void ingest_action_done(AppState& state, IngestBatch& batch, const executor::ActionDone& event) {
  ActionTally& tally = state.action_tally;
  // The server is freed whatever the outcome.
  state.busy_servers.erase(event.server_id);
  // still_reporting moves only for the homes audit, and only while its report exists.
  if (tally.kind == ActionKind::HomesAudit && state.homes) {
    state.homes->still_reporting = std::max<std::int64_t>(state.homes->still_reporting - 1, 0);
  }
  if (event.ok) {
    std::optional<std::string> refusal;
    if (tally.kind == ActionKind::AccountDelete) {
      // Only account deletes are checked for a refusal. An ok exit whose output holds a refusal is
      // counted as refused, not as ok.
      refusal = executor::parse_userdel_refusal(event.stdout);
    }
    if (refusal) {
      tally.refusals.emplace_back(event.server_id, std::move(*refusal));
    } else {
      if (tally.kind == ActionKind::CollectorDeploy) {
        (void)store::set_server_collector(state.store, event.server_id, true);
        batch.reload = true;
      }
      ++tally.ok;
    }
  } else {
    ++tally.failed;
    (void)store::set_server_scan_error(state.store, event.server_id, event.error.value_or(""));
    batch.reload = true;
  }
  // Every result, ok, refused or failed, counts down once, and the last one closes the job.
  if (count_down(tally)) complete_action_job(state, batch);
}

void ingest_key_result(AppState& state, IngestBatch& batch, const executor::KeyOk& event) {
  state.busy_servers.erase(event.server_id);
  if (event.add) {
    mirror_added_key(state, event);
  } else {
    mirror_removed_key(state, event);
  }
  // The store may have changed by an insert or a delete, so the fleet is reloaded at the batch
  // end.
  batch.reload = true;
  state.status = event.summary;
}

void ingest_key_result(AppState& state, const executor::KeyRejected& event) {
  state.busy_servers.erase(event.server_id);
  state.status = "Sudo password rejected — fix it with p.";
}

void ingest_key_result(AppState& state, const executor::KeyFailed& event) {
  state.busy_servers.erase(event.server_id);
  state.status = "Failed: " + event.message;
}

void ingest_pinged(AppState& state, const executor::Pinged& event) {
  // A newer ping of the same server overwrites the older result.
  state.ping_results[event.server_id] = PingResult{event.reachable, event.millis};
}

void finish_batch(AppState& state, IngestBatch& batch) {
  // The info pane is rebuilt after the reload, so it reflects the reloaded fleet. Resetting the
  // batch leaves it clear for reuse.
  if (batch.reload) detail::reload(state);
  if (batch.refresh_info) refresh_info_pane(state);
  batch = IngestBatch{};
}

void apply_events(AppState& state, std::vector<executor::JobEvent> events) {
  // An empty batch opens no transaction and reloads nothing.
  if (events.empty()) return;
  IngestBatch batch;
  // One transaction for the batch: one commit, one sync of the file, however many servers
  // reported. Statements that fail only lose themselves; a server's accounts and history are
  // savepoints inside it.
  auto transaction = store::Transaction::begin(state.store);
  for (executor::JobEvent& event : events) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          // The final branch takes the remaining alternatives, and overload resolution sends each
          // to its KeyRejected or KeyFailed handler. An alternative with neither overload would
          // not compile.
          if constexpr (std::is_same_v<E, executor::Scanned>) {
            ingest_scanned(state, batch, e);
          } else if constexpr (std::is_same_v<E, executor::ScanFailed>) {
            ingest_scan_failed(state, batch, e);
          } else if constexpr (std::is_same_v<E, executor::ScanProgress>) {
            ingest_scan_progress(state, e);
          } else if constexpr (std::is_same_v<E, executor::ScanFinished>) {
            ingest_scan_finished(state);
          } else if constexpr (std::is_same_v<E, executor::ActionDone>) {
            ingest_action_done(state, batch, e);
          } else if constexpr (std::is_same_v<E, executor::KeyOk>) {
            ingest_key_result(state, batch, e);
          } else if constexpr (std::is_same_v<E, executor::Pinged>) {
            ingest_pinged(state, e);
          } else {
            ingest_key_result(state, e);
          }
        },
        event);
  }
  // The commit result is ignored. The reload in finish_batch comes after the commit.
  if (transaction) (void)transaction->commit();
  finish_batch(state, batch);
}

}  // namespace tarnwick::app
