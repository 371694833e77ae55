/*
 * Handles key changes made from the key grid: toggle_key adds or removes the active keyring key on
 * the selected account of one server, while prepare_fill finds every server in the tab whose
 * same-named account differs and asks a question that confirm_fill then carries out. Every path
 * first rejects keys that unsendable_key_reason refuses. queue_key_job writes the audit intent
 * before queueing, then marks the server busy. The tab's login key is never removed from the login
 * account.
 */
#include "app/key_changes/key_changes.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/audit/audit_trail.hpp"
#include "app/core/confirm_targets.hpp"
#include "app/jobs/endpoint.hpp"
#include "app/key_changes/fill_tally.hpp"
#include "executor/scripts.hpp"

namespace tarnwick::app {
namespace {

constexpr const char* NOT_AN_ACCOUNT_ROW = "Move to a user row, then space toggles a key.";
constexpr const char* NOT_AN_ACCOUNT_ROW_FILL =
    "Move to a user row, then A fills that key across all servers.";
constexpr const char* EMPTY_KEYRING = "Keyring is empty — press k, then a to add keys.";

// Checks the shape only: the length is a multiple of 4, the alphabet is standard, '=' appears only
// at the end, and there are at most two. Example: "AA=A" fails, and so does "A===".
bool is_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (const char c : text) {
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!digit || padding > 0) {
      return false;
    }
  }
  return padding <= 2;
}

bool breaks_the_line(std::string_view text) {
  // The explicit length 3 puts the NUL in the set; built from the C string alone, the set would
  // end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The tab's login key on the account the tab logs in with: never touched from here.
bool login_key_locked(const store::Tab& tab, const store::Server& server,
                      const std::string& account, const store::KeyringKey& key) {
  return tab.self_key && *tab.self_key == key.body && account == server.login_user;
}

// The check every gesture makes last before anything is queued.
bool refuse_unsendable(AppState& state, const store::KeyringKey& key) {
  const std::optional<std::string> reason = unsendable_key_reason(key);
  if (!reason) return false;
  state.status = fmt::format("Not sent: key '{}' {}.", key.name, *reason);
  return true;
}

}  // namespace

std::optional<std::string> unsendable_key_reason(const store::KeyringKey& key) {
  // Checked in this order, so a body with a newline reports the line break rather than the missing
  // base64.
  if (breaks_the_line(key.algo) || breaks_the_line(key.body) || breaks_the_line(key.comment)) {
    return "holds a line break or a NUL byte";
  }
  if (key.body.empty()) return "has an empty body";
  if (!is_base64(key.body)) return "has a body that is not base64";
  return std::nullopt;
}

KeyQueued queue_key_job(App& app, const store::Server& server, const std::string& account,
                        const store::KeyringKey& key, bool add, std::uint64_t* job) {
  auto endpoint = endpoint_for(app, server);
  // Nothing is written or queued when there is no endpoint.
  if (!endpoint) return KeyQueued::NoPassword;
  // Told before it is queued: a change the log cannot tell of is not made.
  audit::Entry intent = intent_entry(app, server, *endpoint, add ? AUDIT_KEY_ADD : AUDIT_KEY_REMOVE,
                                     AuditSubject{account, std::nullopt, true, key});
  // Refused leaves the status to whatever explains the refusal.
  if (!write_intents(app, {&intent, 1})) return KeyQueued::Refused;
  // A removal matches by body only, so the algorithm and comment of the stored line do not matter.
  std::string script = add ? executor::add_key_script(account, executor::key_line_of(key))
                           : executor::remove_key_script(account, key.body);
  executor::KeyJob change{std::move(*endpoint), std::move(script), account, key.body, add,
                          std::nullopt};
  auto queued = app.jobs.queue_key_job(std::move(change));
  if (!queued) {
    app.state.status = "Failed: " + queued.error().chain();
    record_not_queued(app, {&intent, 1}, queued.error().chain());
    return KeyQueued::Refused;
  }
  // The job number is optional output for callers that track fill-downs.
  if (job != nullptr) *job = queued->job;
  expect_outcome(app, queued->job, server.id, std::move(intent));
  app.state.busy_servers.insert(server.id);
  return KeyQueued::Queued;
}

void toggle_key(App& app) {
  AppState& state = app.state;
  const store::User* user = state.selected_user();
  const store::Server* server = state.selected_server();
  const store::Tab* tab = state.tab();
  if (user == nullptr || server == nullptr || tab == nullptr) {
    state.status = NOT_AN_ACCOUNT_ROW;
    return;
  }
  const store::KeyringKey* key = state.active_keyring_key();
  if (key == nullptr) {
    state.status = EMPTY_KEYRING;
    return;
  }
  // Checked before add is decided, so the locked key is refused here even when it would be added.
  if (login_key_locked(*tab, *server, user->name, *key)) {
    state.status = "Locked: can't remove your own login key.";
    return;
  }
  if (!app.jobs.key_worker_running()) {
    state.status = NEEDS_MASTER;
    return;
  }
  if (!server->active) {
    state.status = "Server inactive — set its sudo password with p.";
    return;
  }
  if (refuse_unsendable(state, *key)) return;
  // Toggles: an account lacking this body gets it added, otherwise it is removed.
  const bool add = !store::has_body(*user, key->body);
  switch (queue_key_job(app, *server, user->name, *key, add)) {
    case KeyQueued::Queued:
      state.status = add ? "Adding key…" : "Removing key…";
      return;
    case KeyQueued::NoPassword:
      state.status = "No sudo password for this server (press p).";
      return;
    case KeyQueued::Refused:
      return;
  }
}

void prepare_fill(App& app) {
  AppState& state = app.state;
  const store::User* user = state.selected_user();
  const store::Tab* tab = state.tab();
  if (user == nullptr || tab == nullptr) {
    state.status = NOT_AN_ACCOUNT_ROW_FILL;
    return;
  }
  const store::KeyringKey* key = state.active_keyring_key();
  if (key == nullptr) {
    state.status = EMPTY_KEYRING;
    return;
  }
  if (!app.jobs.key_worker_running()) {
    state.status = NEEDS_MASTER;
    return;
  }
  if (refuse_unsendable(state, *key)) return;

  model::PendingFill plan;
  plan.key = *key;
  plan.account = user->name;
  plan.add = !store::has_body(*user, key->body);
  std::vector<const store::Server*> targets;
  std::size_t inactive = 0;
  std::size_t locked = 0;
  for (const store::Server& server : tab->servers) {
    const auto account = std::find_if(server.users.begin(), server.users.end(),
                                      [&](const store::User& u) { return u.name == plan.account; });
    // Servers lacking this account, or already in the wanted state, are skipped silently and not
    // counted.
    if (account == server.users.end()) continue;
    if (store::has_body(*account, plan.key.body) == plan.add) continue;
    if (!server.active) {
      ++inactive;
    } else if (!plan.add && login_key_locked(*tab, server, plan.account, plan.key)) {
      ++locked;
    } else {
      targets.push_back(&server);
    }
  }
  if (targets.empty()) {
    state.status =
        plan.add ? fmt::format("Nothing to do — every {} already has this key.", plan.account)
                 : fmt::format("Nothing to do — every {} already lacks this key.", plan.account);
    return;
  }
  plan.question =
      fmt::format("{} '{}' {} {} on {} server(s)?", plan.add ? "Add" : "Remove", plan.key.name,
                  plan.add ? "to" : "from", plan.account, targets.size());
  std::vector<std::string> skipped;
  if (inactive > 0) skipped.push_back(fmt::format("{} inactive", inactive));
  if (locked > 0) skipped.push_back(fmt::format("{} locked", locked));
  // Example: " (skipping 2 inactive, 1 locked)".
  if (!skipped.empty()) {
    plan.question += " (skipping " + skipped.front();
    for (std::size_t i = 1; i < skipped.size(); ++i) plan.question += ", " + skipped[i];
    plan.question += ")";
  }
  // Only the ids are kept; confirm_fill looks each server up again by id.
  plan.target = capture_targets(state, targets);
  state.question = std::move(plan);
  state.mode = Mode::FillDown;
}

void confirm_fill(App& app) {
  std::optional<model::PendingFill> plan = take_question<model::PendingFill>(app.state);
  if (!plan) return;
  // The key copied when the question was asked is checked again before anything is sent.
  if (refuse_unsendable(app.state, plan->key)) return;
  std::size_t queued = 0;
  std::size_t skipped = 0;
  std::vector<std::uint64_t> jobs;
  // By the ids taken when it was asked; the passwords are looked up now.
  for (const model::TargetServer& target : plan->target.servers) {
    const store::Server* server = app.state.tab_server(target.id);
    std::uint64_t job = 0;
    const KeyQueued outcome =
        server == nullptr ? KeyQueued::NoPassword
                          : queue_key_job(app, *server, plan->account, plan->key, plan->add, &job);
    if (outcome == KeyQueued::Refused) {
      // The status says why; the rest are not tried, as they would be refused alike.
      track_fill(app, jobs);
      if (queued > 0) {
        app.state.status =
            joined_outcomes(app.state.status, fmt::format("{} change(s) queued before it", queued));
      }
      return;
    }
    if (outcome == KeyQueued::Queued) {
      ++queued;
      jobs.push_back(job);
    } else {
      ++skipped;
    }
  }
  track_fill(app, jobs);
  const char* verb = plan->add ? "Adding" : "Removing";
  app.state.status = skipped == 0
                         ? fmt::format("{} on {} server(s)…", verb, queued)
                         : fmt::format("{} on {} server(s)… ({} skipped: no sudo password)", verb,
                                       queued, skipped);
}

}  // namespace tarnwick::app
