/*
 * Plans, asks and tracks the revocation of one keyring key from every account that holds it.
 * open_revoke checks the key and the key worker, builds a plan whose holders are tested for an
 * openable sudo password, and stores it with its question as a PendingRevoke. submit_revoke
 * compares the typed name, checks each target again against the current fleet, queues one removal
 * per account through queue_key_job and records the queued (server id, account) pairs in
 * state.revoke_run. note_revoke_result matches each key-change event against those pairs, counting
 * successes and failures, and finish_revoke writes the summary once none are left; one run exists
 * at a time.
 */
#include "app/key_changes/revoke.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/input/prompts.hpp"
#include "app/jobs/endpoint.hpp"
#include "app/key_changes/key_changes.hpp"
#include "model/revoke_plan.hpp"

namespace tarnwick::app {
namespace {

// How many skipped accounts the question names one by one.
constexpr std::size_t SKIPPED_NAMED = 8;

// Adds "s" for every count but one: plural(0, "tab") gives "0 tabs", plural(1, "tab") gives "1
// tab".
std::string plural(std::size_t n, const char* word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string holder_name(const model::RevokeAccount& holder) {
  return fmt::format("{}/{} {}", holder.tab_name, holder.ssh_hostname, holder.account);
}

// With ten skipped holders the text reads "Skipping 10: a (why), b (why), … and 2 more."; the
// first entry gets an empty prefix so only later ones are preceded by a comma.
std::string revoke_question(const model::RevokePlan& plan) {
  std::string text = fmt::format("Remove '{}' from {} on {} in {}.", plan.key.name,
                                 plural(plan.targets.size(), "account"),
                                 plural(model::servers_of(plan.targets), "server"),
                                 plural(model::tabs_of(plan.targets), "tab"));
  if (!plan.skipped.empty()) {
    text += fmt::format(" Skipping {}:", plan.skipped.size());
    for (std::size_t i = 0; i < plan.skipped.size() && i < SKIPPED_NAMED; ++i) {
      text += fmt::format("{} {} ({})", i == 0 ? "" : ",", holder_name(plan.skipped[i].holder),
                          model::revoke_skip_text(plan.skipped[i].reason));
    }
    if (plan.skipped.size() > SKIPPED_NAMED) {
      text += fmt::format(" and {} more", plan.skipped.size() - SKIPPED_NAMED);
    }
    text += ".";
  }
  return text + " Type the key name to confirm.";
}

// The tab's login key on the server's login user, as the lock stands now.
bool login_key_locked(const AppState& state, const store::Server& server,
                      const std::string& account, const std::string& body) {
  // Stops at the first tab whose id is the server's; true only when that tab has a login key equal
  // to the body and the account is the server's login user, and false when no tab matches.
  for (const store::Tab& tab : state.tabs) {
    if (tab.id == server.tab_id) {
      return tab.self_key && *tab.self_key == body && account == server.login_user;
    }
  }
  return false;
}

// The pointers point into the event given to key_outcome, so a KeyOutcome is valid only while that
// event lives.
struct KeyOutcome {
  std::int64_t server_id = 0;
  const std::string* account = nullptr;
  const std::string* body = nullptr;
  bool add = false;
  std::optional<std::string> failure;  // none when the server made the change
};

// Only the three key-change events give an outcome; a rejected sudo password reads as
// SUDO_REJECTED, and any other event gives nothing.
std::optional<KeyOutcome> key_outcome(const executor::JobEvent& event) {
  if (const auto* ok = std::get_if<executor::KeyOk>(&event)) {
    return KeyOutcome{ok->server_id, &ok->account, &ok->key_body, ok->add, std::nullopt};
  }
  if (const auto* rejected = std::get_if<executor::KeyRejected>(&event)) {
    return KeyOutcome{rejected->server_id, &rejected->account, &rejected->key_body, rejected->add,
                      std::string(executor::SUDO_REJECTED)};
  }
  if (const auto* failed = std::get_if<executor::KeyFailed>(&event)) {
    return KeyOutcome{failed->server_id, &failed->account, &failed->key_body, failed->add,
                      failed->message};
  }
  return std::nullopt;
}

// A server no longer in the fleet is named by its id, e.g. "server 42 (deleted)".
std::string server_name(const AppState& state, std::int64_t server_id) {
  const store::Server* server = state.fleet_server(server_id);
  return server != nullptr ? server->ssh_hostname : fmt::format("server {} (deleted)", server_id);
}

// The run is moved out before the reset so no revoke is under way afterwards. Each failure goes to
// the front of the log with the same time, then the oldest entries are dropped down to
// MESSAGE_LOG_SIZE. Example: "Revoked 'k' from 3 accounts on 2 servers; 1 failed (see the list)".
void finish_revoke(AppState& state) {
  model::RevokeRun run = std::move(*state.revoke_run);
  state.revoke_run.reset();
  const std::time_t now = std::time(nullptr);
  for (const std::string& failure : run.failures) {
    state.message_log.push_front({now, "Not revoked: " + failure});
  }
  while (state.message_log.size() > model::MESSAGE_LOG_SIZE) state.message_log.pop_back();
  state.status =
      fmt::format("Revoked '{}' from {} on {}", run.key_name, plural(run.accounts_done, "account"),
                  plural(run.servers_done.size(), "server"));
  if (!run.failures.empty()) {
    state.status += fmt::format("; {} failed (see the list)", run.failures.size());
  }
}

}  // namespace

void open_revoke(App& app) {
  AppState& state = app.state;
  const store::KeyringKey* key = state.active_keyring_key();
  if (key == nullptr) {
    state.status = "Keyring is empty — press a to add keys.";
    return;
  }
  if (!app.jobs.key_worker_running()) {
    state.status = NEEDS_MASTER;
    return;
  }
  // Only one run is tracked, because note_revoke_result counts answers against the single
  // state.revoke_run.
  if (state.revoke_run) {
    state.status = fmt::format("Revoking '{}' is still under way — wait for its summary.",
                               state.revoke_run->key_name);
    return;
  }
  if (const std::optional<std::string> reason = unsendable_key_reason(*key)) {
    state.status = fmt::format("Not sent: key '{}' {}.", key->name, *reason);
    return;
  }
  // Whether the server's sudo password opens is asked now, so that the question names the
  // servers it would skip; the password itself is dropped at once.
  model::RevokePlan plan =
      model::plan_revoke(state.tabs, *key, [&](const store::Tab&, const store::Server& server) {
        return endpoint_for(app, server).has_value();
      });
  // Tells "nobody holds the key" apart from "every holder was skipped".
  if (plan.targets.empty()) {
    state.status = plan.skipped.empty()
                       ? fmt::format("No account holds '{}'.", key->name)
                       : fmt::format(
                             "Nothing to revoke — every account holding '{}' is skipped "
                             "({}).",
                             key->name, plan.skipped.size());
    return;
  }
  // The question is built before the plan is moved into the pending state, which keeps both
  // together for submit_revoke.
  std::string question = revoke_question(plan);
  open_text_prompt(app, Mode::RevokeKey);
  state.question = model::PendingRevoke{std::move(plan), std::move(question)};
}

void submit_revoke(App& app) {
  AppState& state = app.state;
  // The prompt closes and the question is taken out first, so both are gone whatever the answer; a
  // missing question or a different name queues nothing.
  state.mode.reset();
  std::optional<model::PendingRevoke> pending = take_question<model::PendingRevoke>(state);
  if (!pending || submitted_text(state) != pending->plan.key.name) {
    state.status = "Name didn't match — nothing revoked.";
    return;
  }
  const store::KeyringKey& key = pending->plan.key;
  // Checked again on the key copied into the plan when it was asked.
  if (const std::optional<std::string> reason = unsendable_key_reason(key)) {
    state.status = fmt::format("Not sent: key '{}' {}.", key.name, *reason);
    return;
  }
  // Starts with nothing pending, no failures and no accounts or servers done.
  model::RevokeRun run{key.name, key.body, {}, {}, 0, {}};
  std::set<std::int64_t> servers;
  std::size_t skipped = 0;
  // By the identities taken when it was asked; servers deleted, moved or locked since are
  // skipped, and the passwords are opened now.
  for (const model::RevokeAccount& target : pending->plan.targets) {
    // Targets are skipped when the server has gone, moved to another tab, is inactive, or is now
    // its tab's locked login account.
    const store::Server* server = state.fleet_server(target.server_id);
    if (server == nullptr || server->tab_id != target.tab_id || !server->active ||
        login_key_locked(state, *server, target.account, key.body)) {
      ++skipped;
      continue;
    }
    const KeyQueued queued = queue_key_job(app, *server, target.account, key, false);
    // Refused stops the loop, so later targets are not queued; changes already queued stay pending
    // and are still counted.
    if (queued == KeyQueued::Refused) break;
    if (queued == KeyQueued::NoPassword) {
      ++skipped;
      continue;
    }
    // Pending holds (server id, account) pairs, so a duplicate target is tracked once.
    run.pending.emplace(server->id, target.account);
    servers.insert(server->id);
  }
  if (run.pending.empty()) {
    // A status beginning "Failed:", a prefix test since the search starts at position zero, is
    // left in place so its reason stays visible.
    if (state.status.rfind("Failed:", 0) != 0) {
      state.status = fmt::format("Nothing revoked — {} skipped.", plural(skipped, "account"));
    }
    return;
  }
  const std::size_t accounts = run.pending.size();
  state.revoke_run = std::move(run);
  state.status = fmt::format("Revoking '{}' from {} on {}…", key.name, plural(accounts, "account"),
                             plural(servers.size(), "server"));
  // e.g. "Revoking 'k' from 4 accounts on 2 servers… (1 skipped)".
  if (skipped > 0) state.status += fmt::format(" ({} skipped)", skipped);
}

void note_revoke_result(App& app, const executor::JobEvent& event) {
  AppState& state = app.state;
  if (!state.revoke_run) return;
  model::RevokeRun& run = *state.revoke_run;
  const std::optional<KeyOutcome> outcome = key_outcome(event);
  // Events for no run, non-key events, additions, other key bodies and pairs not pending change
  // nothing.
  if (!outcome || outcome->add || *outcome->body != run.key_body) return;
  const auto found = run.pending.find({outcome->server_id, *outcome->account});
  if (found == run.pending.end()) return;
  run.pending.erase(found);
  if (outcome->failure) {
    run.failures.push_back(fmt::format("{} {}: {}", server_name(state, outcome->server_id),
                                       *outcome->account, *outcome->failure));
  } else {
    ++run.accounts_done;
    run.servers_done.insert(outcome->server_id);
  }
  // A change queued for a server deleted since is cancelled and never answers.
  for (auto it = run.pending.begin(); it != run.pending.end();) {
    if (state.fleet_server(it->first) == nullptr) {
      run.failures.push_back(
          fmt::format("{} {}: the server was deleted", server_name(state, it->first), it->second));
      it = run.pending.erase(it);
    } else {
      ++it;
    }
  }
  // The last answer, or the last sweep, ends the run.
  if (run.pending.empty()) finish_revoke(state);
}

}  // namespace tarnwick::app
