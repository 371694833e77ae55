#include "executor/jobs.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <utility>

#include "executor/scripts.hpp"
#include "executor/ssh.hpp"

namespace tarnwick::executor {
namespace {

RemoteCommand command_of(std::string host, std::string login_user, bool use_sudo,
                         std::optional<util::SecretBytes> password, std::string script,
                         std::chrono::seconds deadline) {
  RemoteCommand command{std::move(host), std::move(login_user), use_sudo,
                        std::nullopt,    std::move(script),     deadline};
  if (use_sudo) command.sudo_password = std::move(password);
  return command;
}

}  // namespace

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
  return "Run";
}

JobEvent run_scan_job(ScanJob job, std::stop_token stop) {
  const RemoteCommand command = command_of(
      std::move(job.host), std::move(job.login_user), job.use_sudo, std::move(job.sudo_password),
      scan_script(job.full), job.full ? FULL_SCAN_DEADLINE : LIGHT_SCAN_DEADLINE);
  auto run = run_remote(command, std::move(stop));
  if (!run) return ScanFailed{job.server_id, run.error().chain()};
  if (run->out.find(SCAN_DONE_MARKER) == std::string::npos) {
    if (run->sudo_rejected || is_sudo_rejection(run->err))
      return ScanFailed{job.server_id, std::string(SUDO_REJECTED)};
    return ScanFailed{job.server_id, failure_text(command.host, *run, false)};
  }
  return Scanned{job.server_id, parse_scan_output(run->out)};
}

ActionDone run_action_job(ActionJob job, std::stop_token stop) {
  const RemoteCommand command =
      command_of(std::move(job.host), std::move(job.login_user), job.use_sudo,
                 std::move(job.sudo_password), std::move(job.script), ACTION_DEADLINE);
  auto run = run_remote(command, std::move(stop));
  if (!run) return ActionDone{job.server_id, false, {}, run.error().chain()};
  if (job.marker.empty() || run->out.find(job.marker) != std::string::npos) {
    return ActionDone{job.server_id, true, std::move(run->out), std::nullopt};
  }
  if (run->sudo_rejected || is_sudo_rejection(run->err)) {
    return ActionDone{job.server_id, false, {}, std::string(SUDO_REJECTED)};
  }
  return ActionDone{job.server_id, false, {}, failure_text(command.host, *run, false)};
}

Pinged run_ping_job(const PingJob& job, std::stop_token stop) {
  const PingAnswer answer = ping_once(job.host, std::move(stop));
  return Pinged{job.server_id, answer.reachable, answer.millis};
}

JobEvent run_key_job(KeyJob job, std::stop_token stop) {
  const RemoteCommand command =
      command_of(std::move(job.host), std::move(job.login_user), job.use_sudo,
                 std::move(job.sudo_password), std::move(job.script), KEY_JOB_DEADLINE);
  auto run = run_remote(command, std::move(stop));
  if (!run) {
    return KeyFailed{job.server_id, std::move(job.account), std::move(job.key_body), job.add,
                     run.error().chain()};
  }
  if (run->out.find(OK_MARKER) != std::string::npos) {
    return KeyOk{job.server_id, std::move(job.account), std::move(job.key_body), job.add,
                 parse_key_result(run->out)};
  }
  if (run->sudo_rejected || is_sudo_rejection(run->err)) {
    return KeyRejected{job.server_id, std::move(job.account), std::move(job.key_body), job.add};
  }
  return KeyFailed{job.server_id, std::move(job.account), std::move(job.key_body), job.add,
                   failure_text(command.host, *run, true)};
}

}  // namespace tarnwick::executor
