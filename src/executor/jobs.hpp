#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "executor/parsers.hpp"
#include "util/progress.hpp"
#include "util/secret.hpp"

// Remote work off the event-loop thread. Jobs carry copies of everything they need and are
// moved into a runner (see supervisor.hpp); every outcome comes back as one JobEvent.
// Opened sudo passwords live in SecretBytes and are wiped when a job is dropped.
namespace tarnwick::executor {

// How a run reaches root on one server.
struct Privilege {
  bool use_sudo = false;
  // The opened sudo password; present exactly when use_sudo.
  std::optional<util::SecretBytes> sudo_password;
};

// One server as a run reaches it.
struct Endpoint {
  std::int64_t server_id = 0;
  // The address ssh connects to: the server's ip.
  std::string host;
  // The effective login user.
  std::string login_user;
  Privilege privilege;
};

// Each job's deadline: nothing means the default of its kind (ssh.hpp).
struct ScanJob {
  Endpoint endpoint;
  bool full = false;
  std::optional<std::chrono::seconds> deadline;
};

struct ActionJob {
  Endpoint endpoint;
  std::string script;
  // Searched in standard output; an empty marker counts every finished run as done.
  std::string marker;
  std::optional<std::chrono::seconds> deadline;
};

struct PingJob {
  std::int64_t server_id = 0;
  // The address pinged: the server's ip.
  std::string host;
};

struct KeyJob {
  Endpoint endpoint;
  std::string script;
  std::string account;
  std::string key_body;
  bool add = false;
  std::optional<std::chrono::seconds> deadline;
};

// The kind of the action job last started, for its summary.
enum class ActionKind {
  CollectorDeploy,
  HistoryClear,
  Reboot,
  GroupChange,
  AccountCreate,
  AccountDelete,
  HomesAudit,
};

// The job's own deadline, else its kind's: FULL_SCAN_DEADLINE or LIGHT_SCAN_DEADLINE,
// ACTION_DEADLINE, KEY_JOB_DEADLINE.
std::chrono::seconds deadline_of(const ScanJob& job);
std::chrono::seconds deadline_of(const ActionJob& job);
std::chrono::seconds deadline_of(const KeyJob& job);

// "Collector deploy", ..., and "Run" when no kind is set.
std::string_view action_kind_name(std::optional<ActionKind> kind);

struct KeyOk {
  std::int64_t server_id = 0;
  std::string account;
  std::string key_body;
  bool add = false;
  std::string summary;
};

struct KeyRejected {
  std::int64_t server_id = 0;
  std::string account;
  std::string key_body;
  bool add = false;
};

struct KeyFailed {
  std::int64_t server_id = 0;
  std::string account;
  std::string key_body;
  bool add = false;
  std::string message;
};

struct Scanned {
  std::int64_t server_id = 0;
  ScanReport report;
};

struct ActionDone {
  std::int64_t server_id = 0;
  bool ok = false;
  std::string out;                   // empty unless ok
  std::optional<std::string> error;  // present exactly when not ok
};

struct Pinged {
  std::int64_t server_id = 0;
  bool reachable = false;
  std::uint32_t millis = 0;
};

struct ScanFailed {
  std::int64_t server_id = 0;
  std::string message;
};

using ScanProgress = util::Progress;

struct ScanFinished {};

using JobEvent = std::variant<KeyOk, KeyRejected, KeyFailed, Scanned, ActionDone, Pinged,
                              ScanFailed, ScanProgress, ScanFinished>;

// The text shown when sudo refused the password.
inline constexpr std::string_view SUDO_REJECTED = "sudo password rejected";

// The outcome of one job, run on the calling thread (the runners' workers call these). A stop
// request ends the job's ssh or ping at once; the job then reports the failure "stopped".
JobEvent run_scan_job(ScanJob job, std::stop_token stop = {});
ActionDone run_action_job(ActionJob job, std::stop_token stop = {});
Pinged run_ping_job(const PingJob& job, std::stop_token stop = {});
JobEvent run_key_job(KeyJob job, std::stop_token stop = {});

}  // namespace tarnwick::executor
