/*
 * Keeps the audit log in step with remote changes. intent_entry builds a queued entry,
 * write_intents appends it before the job is queued, and expect_outcome files it in audit_pending
 * under its job id and server id. As reports arrive, take_outcomes matches them to pending intents
 * and turns each into an outcome entry stamped with the current time; take_cancelled and
 * take_unfinished close the rest. Each successful append also puts the new rows at the top of the
 * audit panel when it is open.
 */
#include "app/audit/audit_trail.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/audit/audit_panel.hpp"
#include "executor/parsers.hpp"
#include "store/key_parts.hpp"
#include "update/update.hpp"

namespace tarnwick::app {
namespace {

constexpr const char* CANCELLED_BEFORE_START = "cancelled before it started";
constexpr const char* ENDED_UNKNOWN = "the program ended before its outcome was known";

// Reads the password entry of the effective uid with getpwuid_r into a 16384-byte buffer; when the
// lookup fails or finds nothing, the text is "uid " and the number.
std::string local_user() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && entry.pw_name != nullptr) {
    return entry.pw_name;
  }
  return "uid " + std::to_string(::geteuid());
}

// Empty when no loaded tab has the id.
std::string tab_name(const AppState& state, std::int64_t tab_id) {
  for (const store::Tab& tab : state.tabs) {
    if (tab.id == tab_id) return tab.name;
  }
  return {};
}

// Works on a copy of the intent; the time is stamped again, so the outcome line carries the moment
// the outcome was known. The error is replaced, and cleared when none is given.
audit::Entry outcome_of(audit::Entry entry, audit::Outcome outcome,
                        std::optional<std::string> error = std::nullopt) {
  entry.time = audit::utc_time(std::time(nullptr));
  entry.outcome = outcome;
  entry.error = std::move(error);
  return entry;
}

// The server a result of a change is about, and what came of it; nothing for other results.
struct ChangeResult {
  std::int64_t server_id = 0;
  audit::Outcome outcome = audit::Outcome::Failed;
  std::optional<std::string> error;
};

std::optional<ChangeResult> result_of(const executor::JobEvent& event, std::string_view action) {
  return std::visit(
      [&](const auto& e) -> std::optional<ChangeResult> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, executor::KeyOk>) {
          return ChangeResult{e.server_id, audit::Outcome::Ok, std::nullopt};
        } else if constexpr (std::is_same_v<E, executor::KeyRejected>) {
          return ChangeResult{e.server_id, audit::Outcome::Rejected,
                              std::string(executor::SUDO_REJECTED)};
        } else if constexpr (std::is_same_v<E, executor::KeyFailed>) {
          return ChangeResult{e.server_id, audit::Outcome::Failed, e.message};
        } else if constexpr (std::is_same_v<E, executor::ActionDone>) {
          // A failed action counts as Rejected only when its error text equals SUDO_REJECTED; a
          // missing error becomes empty text and Failed.
          if (!e.ok) {
            const std::string error = e.error.value_or("");
            return ChangeResult{e.server_id,
                                error == executor::SUDO_REJECTED ? audit::Outcome::Rejected
                                                                 : audit::Outcome::Failed,
                                error};
          }
          // A deletion job can succeed while userdel refused in its output; that refusal makes the
          // outcome Failed.
          if (action == AUDIT_ACCOUNT_DELETE) {
            if (auto refusal = executor::parse_userdel_refusal(e.out)) {
              return ChangeResult{e.server_id, audit::Outcome::Failed, std::move(refusal)};
            }
          }
          return ChangeResult{e.server_id, audit::Outcome::Ok, std::nullopt};
        } else {
          // Other events give nothing; take_outcomes never reaches this, because changed_server
          // has already passed over them.
          return std::nullopt;
        }
      },
      event);
}

// The server a report is about, when it can be a change's result.
std::optional<std::int64_t> changed_server(const executor::JobEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<std::int64_t> {
        using E = std::decay_t<decltype(e)>;
        // Lists the same four event types that result_of answers.
        if constexpr (std::is_same_v<E, executor::KeyOk> ||
                      std::is_same_v<E, executor::KeyRejected> ||
                      std::is_same_v<E, executor::KeyFailed> ||
                      std::is_same_v<E, executor::ActionDone>) {
          return e.server_id;
        } else {
          return std::nullopt;
        }
      },
      event);
}

// The entries as the open audit panel shows them, newest first, ahead of those it shows.
void show_in_panel(App& app, std::span<const audit::Entry> entries) {
  // With the panel closed, nothing is shown here; the log itself is still written.
  if (!app.state.audit_panel) return;
  std::vector<model::AuditRow>& rows = app.state.audit_panel->rows;
  std::vector<model::AuditRow> added;
  // Entries come oldest first, so they are reversed: writing A then B puts B, then A, above the
  // rows already shown.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    added.push_back(audit_row(*entry));
  }
  rows.insert(rows.begin(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
  // The oldest rows are dropped beyond AUDIT_PANEL_ROWS.
  if (rows.size() > model::AUDIT_PANEL_ROWS) rows.resize(model::AUDIT_PANEL_ROWS);
}

util::Status append(App& app, std::span<const audit::Entry> entries) {
  // An empty span writes nothing and counts as success.
  if (entries.empty()) return {};
  auto written = app.audit_log.append(entries);
  // The panel changes only after the write succeeded.
  if (written) show_in_panel(app, entries);
  return written;
}

}  // namespace

std::optional<std::string_view> audited_action(executor::ActionKind kind,
                                               const AuditSubject& subject) {
  switch (kind) {
    case ActionKind::CollectorDeploy:
      return AUDIT_COLLECTOR_DEPLOY;
    case ActionKind::HistoryClear:
      return AUDIT_SPOOL_CLEAR;
    case ActionKind::Reboot:
      return AUDIT_REBOOT;
    case ActionKind::GroupChange:
      // The group_add flag of the subject chooses between the two group actions.
      return subject.group_add ? AUDIT_GROUP_ADD : AUDIT_GROUP_REMOVE;
    case ActionKind::AccountCreate:
      return AUDIT_ACCOUNT_CREATE;
    case ActionKind::AccountDelete:
      return AUDIT_ACCOUNT_DELETE;
    case ActionKind::HomesAudit:
      return std::nullopt;
  }
  // Reached only by a value outside the listed kinds.
  return std::nullopt;
}

audit::Entry intent_entry(const App& app, const store::Server& server,
                          const executor::Endpoint& endpoint, std::string_view action,
                          const AuditSubject& subject) {
  audit::Entry entry;
  entry.time = audit::utc_time(std::time(nullptr));
  // The local user is looked up again for each entry.
  entry.user = local_user();
  entry.version = std::string(update::running_version());
  entry.action = std::string(action);
  entry.tab = tab_name(app.state, server.tab_id);
  // server is the stored host name; address is the host the endpoint actually reaches.
  entry.server = server.ssh_hostname;
  entry.address = endpoint.host;
  entry.login = endpoint.login_user;
  entry.sudo = endpoint.privilege.use_sudo;
  entry.account = subject.account;
  entry.group = subject.group;
  // Only the key's name and the fingerprint of its body are recorded.
  if (subject.key) {
    entry.key = subject.key->name;
    entry.fingerprint = store::sha256_fingerprint(subject.key->body);
  }
  entry.outcome = audit::Outcome::Queued;
  return entry;
}

bool write_intents(App& app, std::span<const audit::Entry> entries) {
  if (auto written = append(app, entries); !written) {
    // The caller must not queue the job after a false return.
    app.state.status = "Not done: the audit log cannot be written: " + written.error().chain();
    return false;
  }
  return true;
}

void expect_outcome(App& app, std::uint64_t job, std::int64_t server_id, audit::Entry intent) {
  // A second intent for the same job and server replaces the first.
  app.audit_pending.insert_or_assign({job, server_id}, std::move(intent));
}

void record_not_queued(App& app, std::span<const audit::Entry> intents, std::string_view error) {
  std::vector<audit::Entry> failed;
  for (const audit::Entry& intent : intents) {
    // Every intent becomes Failed with the same reason.
    failed.push_back(outcome_of(intent, audit::Outcome::Failed, std::string(error)));
  }
  // When even the Failed lines cannot be written, the reason is joined to the status already
  // shown.
  if (const std::string unwritten = write_outcomes(app, failed); !unwritten.empty()) {
    app.state.status = joined_outcomes(app.state.status, unwritten);
  }
}

std::vector<audit::Entry> take_outcomes(App& app, const std::vector<executor::JobReport>& reports) {
  std::vector<audit::Entry> outcomes;
  // Quick exit when no intent is pending.
  if (app.audit_pending.empty()) return outcomes;
  for (const executor::JobReport& report : reports) {
    const std::optional<std::int64_t> server = changed_server(report.event);
    if (!server) continue;
    // Reports of unaudited jobs, or of job and server pairs already answered, find nothing and are
    // skipped.
    const auto pending = app.audit_pending.find({report.tag.job, *server});
    if (pending == app.audit_pending.end()) continue;
    if (std::optional<ChangeResult> result = result_of(report.event, pending->second.action)) {
      outcomes.push_back(
          outcome_of(std::move(pending->second), result->outcome, std::move(result->error)));
    }
    // Erased once matched, so a later report for the same pair writes no second line.
    app.audit_pending.erase(pending);
  }
  return outcomes;
}

std::vector<audit::Entry> take_cancelled(App& app, const std::vector<std::uint64_t>& jobs) {
  std::vector<audit::Entry> cancelled;
  for (const std::uint64_t job : jobs) {
    // Keys sort by job and then by server, so a lower bound from the smallest server id finds the
    // job's first entry; the loop takes all of its servers.
    auto first = app.audit_pending.lower_bound({job, std::numeric_limits<std::int64_t>::min()});
    while (first != app.audit_pending.end() && first->first.first == job) {
      cancelled.push_back(
          outcome_of(std::move(first->second), audit::Outcome::Cancelled, CANCELLED_BEFORE_START));
      first = app.audit_pending.erase(first);
    }
  }
  return cancelled;
}

std::vector<audit::Entry> take_unfinished(App& app) {
  // Reports already in are drained first, so their changes get real outcomes before the remaining
  // intents are marked cancelled.
  std::vector<audit::Entry> unfinished = take_outcomes(app, app.jobs.drain());
  std::vector<audit::Entry> cancelled = take_cancelled(app, app.jobs.take_cancelled_key_jobs());
  unfinished.insert(unfinished.end(), std::make_move_iterator(cancelled.begin()),
                    std::make_move_iterator(cancelled.end()));
  // What is still pending after those two steps ends as Cancelled, with ENDED_UNKNOWN as the
  // reason.
  for (auto& [job, intent] : app.audit_pending) {
    unfinished.push_back(outcome_of(std::move(intent), audit::Outcome::Cancelled, ENDED_UNKNOWN));
  }
  app.audit_pending.clear();
  return unfinished;
}

std::string write_outcomes(App& app, const std::vector<audit::Entry>& entries) {
  // An empty string means success; otherwise the text explains the failure for the status line.
  if (auto written = append(app, entries); !written) {
    return "audit log not written: " + written.error().chain();
  }
  return {};
}

}  // namespace tarnwick::app
