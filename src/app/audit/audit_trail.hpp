#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "audit/entry.hpp"
#include "executor/jobs.hpp"
#include "executor/supervisor.hpp"

// Every change made on a server is written to the audit log before it is queued, and its
// outcome when it is known. The places that queue jobs and apply their results call these, so
// that a new way of making a change is told without doing anything of its own.
namespace tarnwick::app {

// The actions as the log names them.
inline constexpr std::string_view AUDIT_KEY_ADD = "key-add";
inline constexpr std::string_view AUDIT_KEY_REMOVE = "key-remove";
inline constexpr std::string_view AUDIT_ACCOUNT_CREATE = "account-create";
inline constexpr std::string_view AUDIT_ACCOUNT_DELETE = "account-delete";
inline constexpr std::string_view AUDIT_GROUP_ADD = "group-add";
inline constexpr std::string_view AUDIT_GROUP_REMOVE = "group-remove";
inline constexpr std::string_view AUDIT_REBOOT = "reboot";
inline constexpr std::string_view AUDIT_COLLECTOR_DEPLOY = "collector-deploy";
inline constexpr std::string_view AUDIT_SPOOL_CLEAR = "spool-clear";

// What a change names beyond its server: the account, the group, the key (by its keyring name
// and fingerprint, never its line).
struct AuditSubject {
  std::optional<std::string> account;
  std::optional<std::string> group;
  // For a group change: added (else removed).
  bool group_add = true;
  std::optional<store::KeyringKey> key;
};

// The action an action job of this kind makes, or nothing when it changes nothing (the homes
// audit only reads).
std::optional<std::string_view> audited_action(executor::ActionKind kind,
                                               const AuditSubject& subject);

// The `queued` entry of a change on the server as the endpoint reaches it.
audit::Entry intent_entry(const App& app, const store::Server& server,
                          const executor::Endpoint& endpoint, std::string_view action,
                          const AuditSubject& subject);

// Writes the intent lines, synced. When they cannot be written the change must not be made:
// false, with the status saying why.
[[nodiscard]] bool write_intents(App& app, std::span<const audit::Entry> entries);

// The job was queued: its outcome line follows when its result arrives.
void expect_outcome(App& app, std::uint64_t job, std::int64_t server_id, audit::Entry intent);

// The job could not be queued after its intent was written: its `failed` line with the reason.
// When that line cannot be written either, the status says so after what it says.
void record_not_queued(App& app, std::span<const audit::Entry> intents, std::string_view error);

// The outcome lines of the reports about audited jobs (a job of any generation: its change
// was made whether or not its result is still applied). Their intents are no longer pending.
std::vector<audit::Entry> take_outcomes(App& app, const std::vector<executor::JobReport>& reports);

// The `cancelled` lines of these queued key jobs, dropped before they started.
std::vector<audit::Entry> take_cancelled(App& app, const std::vector<std::uint64_t>& jobs);

// Every change still waiting for its outcome when the program ends: `cancelled`, as nothing
// will tell what came of it.
std::vector<audit::Entry> take_unfinished(App& app);

// Writes outcome lines; an empty text when written (or none), else why not, for the status.
[[nodiscard]] std::string write_outcomes(App& app, const std::vector<audit::Entry>& entries);

}  // namespace tarnwick::app
