/*
 * Turns the account keys into remote jobs that wait for a typed answer. Each open_ function checks
 * its guards, picks the target servers and calls ask, which opens a text prompt and stores the
 * pending operation with a capture of those servers as the state's question. Each submit_ function
 * reads the typed text, then take_targets closes the prompt and takes the question back, keeping
 * only the captured servers that still exist and are active. The submission then checks the text
 * and starts one action job with its script, success marker, targets, status text and audit
 * subject.
 */
#include "app/accounts/accounts.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/confirm_targets.hpp"
#include "app/input/prompts.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "app/key_changes/key_changes.hpp"
#include "executor/scripts.hpp"
#include "util/text.hpp"

namespace tarnwick::app {
namespace {

// Shared by delete and group change when account_servers finds no server.
constexpr const char* NO_ACTIVE_SERVER_FOR_ACCOUNT =
    "No active server for this account (set a sudo password).";

// True when any user of the server has exactly this name; a server with no users gives false.
bool has_account(const store::Server& server, std::string_view name) {
  return std::any_of(server.users.begin(), server.users.end(),
                     [&](const store::User& user) { return user.name == name; });
}

// The servers an account operation reaches: every active matching server of the tab that has
// the account, or the selected server alone when it is active.
std::vector<const store::Server*> account_servers(const AppState& state,
                                                  const store::Server& selected,
                                                  std::string_view account, bool all) {
  std::vector<const store::Server*> servers;
  // Without all, only the selected server's active flag is checked, not whether it lists the
  // account; an inactive selection gives an empty list.
  if (!all) {
    if (selected.active) servers.push_back(&selected);
    return servers;
  }
  // With all, matching servers that lack the account are dropped: X on a user present on two of
  // five active matching servers targets just those two.
  for (const store::Server* server : active_matching_servers(state)) {
    if (has_account(*server, account)) servers.push_back(server);
  }
  return servers;
}

void ask(App& app, Mode mode, std::string account, const store::Server& anchor, bool all,
         const std::vector<const store::Server*>& servers) {
  open_text_prompt(app, mode);
  // The operation keeps the account, the anchor's id, how many servers were captured and the all
  // flag; capture_targets records the servers so the submission can look them up again.
  app.state.question = model::AccountQuestion{
      model::PendingAccountOp{std::move(account), anchor.id,
                              static_cast<std::int64_t>(servers.size()), all},
      capture_targets(app.state, servers)};
}

// The captured servers still there and active; the pending operation and its capture go.
std::optional<std::pair<model::PendingAccountOp, std::vector<const store::Server*>>> take_targets(
    App& app) {
  // The mode is cleared first, so the prompt closes even when no AccountQuestion is waiting.
  app.state.mode.reset();
  std::optional<model::AccountQuestion> asked = take_question<model::AccountQuestion>(app.state);
  // Nothing when the pending question is not an AccountQuestion; every caller then returns without
  // acting.
  if (!asked) return std::nullopt;
  return std::pair{std::move(asked->op), active_captured_servers(app.state, asked->target)};
}

// The name is the tab's login account: its default login user, or the effective login user of
// the selected server (x) or of any active server of the tab, filter or not (X).
bool is_login_user(const store::Tab& tab, const store::Server& selected, const std::string& name,
                   bool all) {
  // The tab's ssh_user protects the name whether all is set or not.
  if (name == tab.ssh_user) return true;
  if (!all) return name == selected.login_user;
  // Walks tab.servers directly, not the matching servers, so a server hidden by the filter still
  // protects its login user.
  return std::any_of(tab.servers.begin(), tab.servers.end(), [&](const store::Server& server) {
    return server.active && server.login_user == name;
  });
}

}  // namespace

bool valid_account_name(std::string_view name) {
  // Length counts bytes: 33 bytes fail. The empty check also comes before front() is read.
  if (name.empty() || name.size() > 32) return false;
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  if (!lower(name.front()) && name.front() != '_') return false;
  // Starts after the first character, already checked; a one-character name such as "_" passes,
  // because all_of over an empty range is true. An upper-case first letter fails at the check
  // above.
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return lower(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void open_new_account(App& app, bool all) {
  AppState& state = app.state;
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  // Checked when the prompt opens as well as at submission, where the active key is read again.
  if (state.active_keyring_key() == nullptr) {
    state.status = "Add a key to the keyring first — accounts are created with one.";
    return;
  }
  const store::Server* anchor = state.selected_server();
  // No selected server: returns with no status set.
  if (anchor == nullptr) return;
  std::vector<const store::Server*> servers;
  // Unlike account_servers, creation with all takes every active matching server, because none of
  // them has the account yet.
  if (all) {
    servers = active_matching_servers(state);
  } else if (anchor->active) {
    servers.push_back(anchor);
  }
  if (servers.empty()) {
    state.status = "No active server here (set a sudo password with p).";
    return;
  }
  // The account is empty because the name is typed into the prompt.
  ask(app, Mode::NewAccount, "", *anchor, all, servers);
}

void submit_new_account(App& app) {
  const std::string name = submitted_text(app.state);
  // The question is taken before the name is checked, so an invalid name still uses up the pending
  // operation and the prompt must be opened again.
  auto taken = take_targets(app);
  if (!taken) return;
  if (!valid_account_name(name)) {
    app.state.status = "Invalid account name (lowercase, digits, - and _, max 32).";
    return;
  }
  // The key active at submission is sent, even if another was active when the prompt opened; a
  // missing key returns with no status.
  const store::KeyringKey* key = app.state.active_keyring_key();
  if (key == nullptr) return;
  if (const std::optional<std::string> reason = unsendable_key_reason(*key)) {
    app.state.status = fmt::format("Not sent: key '{}' {}.", key->name, *reason);
    return;
  }
  // The audit subject carries the key, so the log records its name and fingerprint.
  start_action_job(app, ActionKind::AccountCreate,
                   executor::create_account_script(name, executor::key_line_of(*key)),
                   executor::OK_MARKER, taken->second,
                   fmt::format("Creating {} with key {} on", name, key->name),
                   AuditSubject{name, std::nullopt, true, *key});
}

void open_delete_account(App& app, bool all) {
  AppState& state = app.state;
  const store::User* user = state.selected_user();
  const store::Server* server = state.selected_server();
  const store::Tab* tab = state.tab();
  // The tab is needed for the login-user test below.
  if (user == nullptr || server == nullptr || tab == nullptr) {
    state.status = "Move to a user row, then x/X deletes that account.";
    return;
  }
  // Row selection is checked before the unlock, so a missing row is reported first.
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  const std::string& name = user->name;
  const bool login_user = is_login_user(*tab, *server, name, all);
  // A user holding the body of the tab's self key is refused whatever all says; when the user is
  // also a login user, the login wording is shown.
  if (tab->self_key && store::has_body(*user, *tab->self_key)) {
    state.status = login_user
                       ? fmt::format("{} is the login user for this tab — not deletable.", name)
                       : fmt::format("{} holds this tab's login key — not deletable.", name);
    return;
  }
  if (login_user) {
    state.status = fmt::format("{} is the login user for this tab — not deletable.", name);
    return;
  }
  // Comes after the login checks, so a root that logs in gets the login message instead.
  if (name == "root") {
    state.status = "root is never deletable.";
    return;
  }
  const std::vector<const store::Server*> servers = account_servers(state, *server, name, all);
  if (servers.empty()) {
    state.status = NO_ACTIVE_SERVER_FOR_ACCOUNT;
    return;
  }
  ask(app, Mode::DeleteAccount, name, *server, all, servers);
}

void submit_delete_account(App& app) {
  const std::string typed = submitted_text(app.state);
  auto taken = take_targets(app);
  if (!taken) return;
  const std::string& name = taken->first.account;
  // Compared with the account stored when the prompt opened, not with the current selection, so
  // moving the cursor meanwhile cannot change which account is deleted.
  if (typed != name) {
    app.state.status = "Name didn't match — nothing deleted.";
    return;
  }
  start_action_job(app, ActionKind::AccountDelete, executor::delete_account_script(name),
                   executor::OK_MARKER, taken->second, fmt::format("Deleting {} on", name),
                   AuditSubject{name, std::nullopt, true, std::nullopt});
}

void open_group_change(App& app, bool all) {
  AppState& state = app.state;
  const store::User* user = state.selected_user();
  const store::Server* server = state.selected_server();
  // No tab or login-user guard here, unlike deletion: the groups of a login user can be changed.
  if (user == nullptr || server == nullptr) {
    state.status = "Move to a user row, then o/O manages its groups.";
    return;
  }
  if (!state.unlocked()) {
    state.status = NEEDS_MASTER;
    return;
  }
  const std::vector<const store::Server*> servers =
      account_servers(state, *server, user->name, all);
  if (servers.empty()) {
    state.status = NO_ACTIVE_SERVER_FOR_ACCOUNT;
    return;
  }
  ask(app, Mode::GroupChange, user->name, *server, all, servers);
}

void submit_group_change(App& app) {
  const std::string typed = submitted_text(app.state);
  auto taken = take_targets(app);
  if (!taken) return;
  // A leading '-' removes; any other text adds.
  const bool add = !typed.starts_with('-');
  std::string_view named = typed;
  if (add) {
    // Adding strips every leading '+'. When the text is all pluses, find_first_not_of gives npos
    // and min clamps it to the size: "++wheel" names "wheel", "+++" names nothing.
    named.remove_prefix(std::min(named.find_first_not_of('+'), named.size()));
  } else {
    // Removal drops exactly one '-': "--x" names "-x".
    named.remove_prefix(1);
  }
  // The name is then passed through util::trim; an empty result is refused below.
  const std::string group(util::trim(named));
  if (group.empty()) {
    app.state.status = "No group given.";
    return;
  }
  const std::string& account = taken->first.account;
  // Group changes look for GROUP_OK_MARKER, not OK_MARKER, in the job's output.
  start_action_job(app, ActionKind::GroupChange, executor::group_script(account, group, add),
                   executor::GROUP_OK_MARKER, taken->second,
                   fmt::format("{} {} {} {} on", add ? "Adding" : "Removing", account,
                               add ? "to" : "from", group),
                   AuditSubject{account, group, add, std::nullopt});
}

}  // namespace tarnwick::app
