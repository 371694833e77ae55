// `tarnwick revoke KEY`: the interface's revoke-everywhere without the interface. The JSON
// document, whose key names stay as they are:
//   {"key": {"name", "fingerprint"}, "accounts": [{"tab", "server", "address", "account",
//   "outcome": "revoked"|"failed"|"skipped", "error" (null when revoked)}]}
// CSV: one record per account holding the key, under the header line below.
#include <fmt/core.h>

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli/ending_signals.hpp"
#include "app/cli/fleet_keys.hpp"
#include "app/cli/headless.hpp"
#include "app/cli/master_password_input.hpp"
#include "app/cli/script_commands.hpp"
#include "app/cli/script_output.hpp"
#include "app/jobs/endpoint.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "app/key_changes/key_changes.hpp"
#include "model/revoke_plan.hpp"
#include "store/key_parts.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

// Each account holding the key ends in one of these.
enum class Outcome { Revoked, Failed, Skipped };

// One output row. Outcome starts as Skipped; awaiting marks a queued removal whose result is still
// expected.
struct AccountOutcome {
  model::RevokeAccount holder;
  Outcome outcome = Outcome::Skipped;
  std::string error;
  bool awaiting = false;
};

// Skipped breaks out to the return after the switch, so every path returns a name.
std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Revoked:
      return "revoked";
    case Outcome::Failed:
      return "failed";
    case Outcome::Skipped:
      break;
  }
  return "skipped";
}

// In JSON, error is null only for revoked accounts; skipped and failed accounts carry their
// reason. The key's fingerprint is null when it can't be computed. CSV starts with its header and
// has one record per account. Text adds ": reason" only to accounts that were not revoked.
std::string formatted(Format format, const store::KeyringKey& key,
                      const std::vector<AccountOutcome>& accounts) {
  std::string out;
  switch (format) {
    case Format::Json: {
      out = fmt::format("{{\"key\":{{\"name\":{},\"fingerprint\":{}}},\"accounts\":[",
                        json_string(key.name), json_or_null(store::sha256_fingerprint(key.body)));
      for (std::size_t i = 0; i < accounts.size(); ++i) {
        const AccountOutcome& a = accounts[i];
        out += fmt::format(
            "{}{{\"tab\":{},\"server\":{},\"address\":{},\"account\":{},\"outcome\":\"{}\","
            "\"error\":{}}}",
            i > 0 ? "," : "", json_string(a.holder.tab_name), json_string(a.holder.ssh_hostname),
            json_string(a.holder.ip), json_string(a.holder.account), outcome_name(a.outcome),
            a.outcome == Outcome::Revoked ? std::string("null") : json_string(a.error));
      }
      return out + "]}\n";
    }
    case Format::Csv:
      out = csv_record({"tab", "server", "address", "account", "outcome", "error"});
      for (const AccountOutcome& a : accounts) {
        out += csv_record({a.holder.tab_name, a.holder.ssh_hostname, a.holder.ip, a.holder.account,
                           outcome_name(a.outcome), a.error});
      }
      return out;
    case Format::Text:
      break;
  }
  for (const AccountOutcome& a : accounts) {
    out += fmt::format("{}/{} ({}) {}: {}", text_safe(a.holder.tab_name),
                       text_safe(a.holder.ssh_hostname), text_safe(a.holder.ip),
                       text_safe(a.holder.account), outcome_name(a.outcome));
    if (a.outcome != Outcome::Revoked) out += ": " + text_safe(a.error);
    out.push_back('\n');
  }
  return out;
}

// The one keyring key `given` names; a usage error when none or several do.
std::expected<store::KeyringKey, ScriptOutcome> named_key(const App& app, std::string_view given) {
  // Collects every match instead of stopping at the first, so an ambiguous name is refused. For
  // example, two keys named deploy give "deploy names 2 keyring keys; give its fingerprint
  // instead".
  std::vector<const store::KeyringKey*> named;
  for (const store::KeyringKey& key : app.state.keyring) {
    if (names_keyring_key(key, store::sha256_fingerprint(key.body), given)) named.push_back(&key);
  }
  if (named.empty()) {
    return std::unexpected(script_failure(EXIT_USAGE, "unknown key " + std::string(given)));
  }
  if (named.size() > 1) {
    return std::unexpected(script_failure(
        EXIT_USAGE, fmt::format("{} names {} keyring keys; give its fingerprint instead",
                                text_safe(given), named.size())));
  }
  // Returns a copy of the key rather than a pointer into app.state.keyring.
  return *named.front();
}

// Returns a summary line followed by one line per skipped holder. The text goes to standard error,
// ahead of the confirmation prompt.
std::string plan_text(const model::RevokePlan& plan) {
  std::string text = fmt::format("Remove '{}' from {} account(s) on {} server(s) in {} tab(s).\n",
                                 text_safe(plan.key.name), plan.targets.size(),
                                 model::servers_of(plan.targets), model::tabs_of(plan.targets));
  for (const model::RevokeSkipped& skipped : plan.skipped) {
    text += fmt::format("Skipping {}/{} {} ({}).\n", text_safe(skipped.holder.tab_name),
                        text_safe(skipped.holder.ssh_hostname), text_safe(skipped.holder.account),
                        model::revoke_skip_text(skipped.reason));
  }
  return text;
}

// Notes the outcome of each removal whose result arrives.
void note_result(const executor::JobReport& report, const std::string& body,
                 std::map<std::pair<std::int64_t, std::string>, AccountOutcome*>& awaited) {
  // Adds, and events for other key bodies, return early, so only this command's removals count.
  // Events of other kinds leave who empty. A rejected sudo gets the fixed SUDO_REJECTED text as
  // its error.
  std::optional<std::pair<std::int64_t, std::string>> who;
  std::optional<std::string> failure;
  if (const auto* ok = std::get_if<executor::KeyOk>(&report.event)) {
    if (ok->add || ok->key_body != body) return;
    who.emplace(ok->server_id, ok->account);
  } else if (const auto* rejected = std::get_if<executor::KeyRejected>(&report.event)) {
    if (rejected->add || rejected->key_body != body) return;
    who.emplace(rejected->server_id, rejected->account);
    failure = std::string(executor::SUDO_REJECTED);
  } else if (const auto* failed = std::get_if<executor::KeyFailed>(&report.event)) {
    if (failed->add || failed->key_body != body) return;
    who.emplace(failed->server_id, failed->account);
    failure = failed->message;
  }
  if (!who) return;
  auto found = awaited.find(*who);
  if (found == awaited.end()) return;
  found->second->outcome = failure ? Outcome::Failed : Outcome::Revoked;
  found->second->error = failure.value_or("");
  // Erased once noted, so a later report for the same server and account changes nothing.
  awaited.erase(found);
}

}  // namespace

// The order is: parse, find exactly one key, check that a master password exists, open the vault,
// start the key worker, plan, confirm, queue, follow results, then summarize. Every return after
// open_headless goes through close_headless.
ScriptOutcome run_revoke(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed =
      parse_script_args(args, ScriptOptions{.password_file = true, .yes = true}, error);
  if (!parsed) return script_failure(EXIT_USAGE, error);
  if (parsed->words.empty()) return script_failure(EXIT_USAGE, "revoke needs a key");
  if (parsed->words.size() > 1) {
    return script_failure(EXIT_USAGE, "unexpected argument " + parsed->words[1]);
  }
  // Lives for the whole run. caught() is read after the prompt and at the end, turning the exit
  // status into 128 plus the signal number, for example 130 for signal 2.
  const CaughtEndingSignals signals;
  auto headless = open_headless();
  if (!headless) return headless.error();
  App& app = *headless->app;
  auto key = named_key(app, parsed->words.front());
  if (!key) return key.error();
  // A key that unsendable_key_reason refuses ends the command with status 1 before the vault is
  // asked for.
  if (const std::optional<std::string> reason = unsendable_key_reason(*key)) {
    return script_failure(1, fmt::format("key '{}' {}", text_safe(key->name), *reason));
  }
  // Every key change needs the vault open, as in the interface.
  auto salt = store::meta_get(app.store, "kdf_salt");
  if (!salt) return script_failure(EXIT_STORE, "reading the store: " + salt.error().chain());
  // meta_get can fail (a store error) or return no value, which means no master password has ever
  // been set.
  if (!salt->has_value()) {
    return script_failure(1, "no master password is set; set one in the interface (s, then m)");
  }
  if (auto refused = open_vault(app, *parsed)) {
    return close_headless(app, *refused);
  }
  start_key_worker(app);
  // When the worker did not start, app.state.status holds the reason, which becomes the error.
  if (!app.jobs.key_worker_running()) {
    return close_headless(app, script_failure(1, app.state.status));
  }

  // The predicate tells the plan whether each server has an endpoint.
  const model::RevokePlan plan =
      model::plan_revoke(app.state.tabs, *key, [&](const store::Tab&, const store::Server& server) {
        return endpoint_for(app, server).has_value();
      });
  // The headless notes come first, then the plan summary; all of it goes to standard error with
  // the result.
  std::string notes = headless->notes + plan_text(plan);
  std::vector<AccountOutcome> accounts;
  // Skipped holders come first in the output, ahead of every target.
  for (const model::RevokeSkipped& skipped : plan.skipped) {
    accounts.push_back({skipped.holder, Outcome::Skipped,
                        std::string(model::revoke_skip_text(skipped.reason)), false});
  }
  // Asks only when something would be removed and --yes was not given. The notes are printed and
  // cleared first, so the plan is seen before typing and not printed twice.
  if (!plan.targets.empty() && !parsed->yes) {
    std::fputs(notes.c_str(), stderr);
    notes.clear();
    auto typed = ask_on_terminal("Type the key name to confirm: ");
    // A signal during the prompt ends the command with 128 plus the signal number, before anything
    // is queued.
    if (const int sig = CaughtEndingSignals::caught(); sig != 0) {
      return close_headless(app, ScriptOutcome{128 + sig, "", ""});
    }
    // Without a controlling terminal there is no way to confirm, so this is a usage error that
    // points to --yes.
    if (!typed) {
      return close_headless(app, script_failure(EXIT_USAGE, typed.error().chain() +
                                                                " (give --yes to revoke unasked)"));
    }
    if (*typed != key->name) {
      return close_headless(app, script_failure(1, "name didn't match — nothing revoked"));
    }
  }

  for (const model::RevokeAccount& target : plan.targets) {
    // Each target starts as Failed; only an arriving result turns it into Revoked. A queued target
    // keeps "no result (stopped)" if following the jobs ends before its result arrives.
    AccountOutcome& outcome =
        accounts.emplace_back(AccountOutcome{target, Outcome::Failed, "", false});
    // Returns a null pointer when the server is no longer in the fleet.
    const store::Server* server = app.state.fleet_server(target.server_id);
    if (server == nullptr) {
      outcome.error = "the server is gone";
      continue;
    }
    // The false argument asks for a removal, which matches the add check in note_result.
    switch (queue_key_job(app, *server, target.account, *key, false)) {
      case KeyQueued::Queued:
        outcome.error = "no result (stopped)";
        outcome.awaiting = true;
        break;
      case KeyQueued::NoPassword:
        outcome.error = "no sudo password";
        break;
      case KeyQueued::Refused:
        outcome.error = app.state.status;
        break;
    }
  }
  // Built only after accounts has stopped growing: taking pointers while emplace_back was still
  // adding rows could leave them pointing at storage the vector has moved away from.
  std::map<std::pair<std::int64_t, std::string>, AccountOutcome*> awaited;
  for (AccountOutcome& outcome : accounts) {
    if (outcome.awaiting) awaited[{outcome.holder.server_id, outcome.holder.account}] = &outcome;
  }
  // Jobs are followed only when something was queued. The returned text, when present, says the
  // store did not take every result.
  const std::optional<std::string> write_failure =
      awaited.empty() ? std::nullopt : follow_jobs(app, [&](const executor::JobReport& report) {
        note_result(report, key->body, awaited);
      });

  // Counts revoked accounts, and distinct servers through the set. Skipped accounts count as
  // neither revoked nor failed.
  std::size_t revoked = 0;
  std::size_t failed = 0;
  std::set<std::int64_t> servers;
  for (const AccountOutcome& outcome : accounts) {
    if (outcome.outcome == Outcome::Revoked) {
      ++revoked;
      servers.insert(outcome.holder.server_id);
    }
    if (outcome.outcome == Outcome::Failed) ++failed;
  }
  // For example, 3 revoked on 2 servers with 1 failed gives "Revoked 'k' from 3 account(s) on 2
  // server(s); 1 failed." and status 1.
  ScriptOutcome result{0, formatted(parsed->format, *key, accounts), notes};
  result.err += fmt::format("Revoked '{}' from {} account(s) on {} server(s)", text_safe(key->name),
                            revoked, servers.size());
  result.err += failed > 0 ? fmt::format("; {} failed.\n", failed) : ".\n";
  if (write_failure) {
    result.err +=
        fmt::format("Error: the store did not take every result: {} — scan those servers again\n",
                    *write_failure);
  }
  if (failed > 0 || write_failure) result.status = 1;
  // close_headless runs before the signal check, so a caught signal's 128 + n status wins over
  // everything else.
  result = close_headless(app, std::move(result));
  if (const int sig = CaughtEndingSignals::caught(); sig != 0) result.status = 128 + sig;
  return result;
}

}  // namespace tarnwick::app
