/*
 * Turns each job into one remote run and maps the run's outcome to the event the caller receives.
 * Scan, action and key jobs build a RemoteCommand through command_of, run it with run_remote, and
 * judge success by a marker in standard output. Without the marker, a sudo refusal is reported
 * apart from other failures. Ping jobs go straight to ping_once.
 */
#include "executor/jobs.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <utility>

#include "executor/scripts.hpp"
#include "executor/ssh.hpp"

namespace tarnwick::executor {
namespace {

// Takes the endpoint by value so its strings and password can be moved into the command. The
// password is left unset unless the endpoint uses sudo, so a run without sudo never carries one.
RemoteCommand command_of(Endpoint endpoint, std::string script, std::chrono::seconds deadline) {
  RemoteCommand command{std::move(endpoint.host),    std::move(endpoint.login_user),
                        endpoint.privilege.use_sudo, std::nullopt,
                        std::move(script),           deadline};
  if (command.use_sudo) command.sudo_password = std::move(endpoint.privilege.sudo_password);
  return command;
}

}  // namespace

std::chrono::seconds deadline_of(const ScanJob& job) {
  return job.deadline.value_or(job.full ? FULL_SCAN_DEADLINE : LIGHT_SCAN_DEADLINE);
}

std::chrono::seconds deadline_of(const ActionJob& job) {
  return job.deadline.value_or(ACTION_DEADLINE);
}

std::chrono::seconds deadline_of(const KeyJob& job) {
  return job.deadline.value_or(KEY_JOB_DEADLINE);
}

std::string_view action_kind_name(std::optional<ActionKind> kind) {
  if (!kind) return "Run";
  switch (*kind) {
    case ActionKind::CollectorDeploy:
      return "Collector deploy";
    case ActionKind::HistoryClear:
      return "History clear";
    case ActionKind::Reboot:
      return "Reboot";
    case ActionKind::GroupChange:
      return "Group change";
    case ActionKind::AccountCreate:
      return "Account create";
    case ActionKind::AccountDelete:
      return "Account delete";
    case ActionKind::HomesAudit:
      return "Homes audit";
  }
  // Reached only for a value outside the listed kinds; it falls back to the name used when no kind
  // is set.
  return "Run";
}

JobEvent run_scan_job(ScanJob job, std::stop_token stop) {
  // Kept apart because the endpoint is moved into the command below, and the events need only the
  // id.
  const std::int64_t server_id = job.endpoint.server_id;
  const RemoteCommand command =
      command_of(std::move(job.endpoint), scan_script(job.full), deadline_of(job));
  auto run = run_remote(command, std::move(stop));
  if (!run) return ScanFailed{server_id, run.error().chain()};
  // Success is judged by the done marker in standard output alone, and parse_scan_output then gets
  // the whole output.
  if (run->out.find(SCAN_DONE_MARKER) == std::string::npos) {
    // A refusal is taken from the run's flag or from its error text, and is reported with the
    // fixed SUDO_REJECTED text rather than the raw output.
    if (run->sudo_rejected || is_sudo_rejection(run->err))
      return ScanFailed{server_id, std::string(SUDO_REJECTED)};
    return ScanFailed{server_id, failure_text(command.host, *run, false)};
  }
  return Scanned{server_id, parse_scan_output(run->out)};
}

ActionDone run_action_job(ActionJob job, std::stop_token stop) {
  const std::int64_t server_id = job.endpoint.server_id;
  const RemoteCommand command =
      command_of(std::move(job.endpoint), std::move(job.script), deadline_of(job));
  auto run = run_remote(command, std::move(stop));
  if (!run) return ActionDone{server_id, false, {}, run.error().chain()};
  // With an empty marker, any run that came back counts as done, and its standard output is handed
  // on whole.
  if (job.marker.empty() || run->out.find(job.marker) != std::string::npos) {
    return ActionDone{server_id, true, std::move(run->out), std::nullopt};
  }
  if (run->sudo_rejected || is_sudo_rejection(run->err)) {
    return ActionDone{server_id, false, {}, std::string(SUDO_REJECTED)};
  }
  return ActionDone{server_id, false, {}, failure_text(command.host, *run, false)};
}

Pinged run_ping_job(const PingJob& job, std::stop_token stop) {
  const PingAnswer answer = ping_once(job.host, std::move(stop));
  return Pinged{job.server_id, answer.reachable, answer.millis};
}

JobEvent run_key_job(KeyJob job, std::stop_token stop) {
  const std::int64_t server_id = job.endpoint.server_id;
  const RemoteCommand command =
      command_of(std::move(job.endpoint), std::move(job.script), deadline_of(job));
  auto run = run_remote(command, std::move(stop));
  // Every key outcome carries the account, key body and add flag back, so the receiver knows which
  // change it concerns.
  if (!run) {
    return KeyFailed{server_id, std::move(job.account), std::move(job.key_body), job.add,
                     run.error().chain()};
  }
  if (run->out.find(OK_MARKER) != std::string::npos) {
    return KeyOk{server_id, std::move(job.account), std::move(job.key_body), job.add,
                 parse_key_result(run->out)};
  }
  if (run->sudo_rejected || is_sudo_rejection(run->err)) {
    return KeyRejected{server_id, std::move(job.account), std::move(job.key_body), job.add};
  }
  // Unlike the scan and action paths, the key path passes true to failure_text.
  return KeyFailed{server_id, std::move(job.account), std::move(job.key_body), job.add,
                   failure_text(command.host, *run, true)};
}

}  // namespace tarnwick::executor
