#include "executor/ssh.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "executor/shared_connections.hpp"
#include "executor/ssh_control.hpp"
#include "executor/ssh_sudo.hpp"
#include "executor/watchdog.hpp"
#include "util/lower.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tarnwick::executor {
namespace {

constexpr std::string_view UNKNOWN_FAILURE = "unknown failure";
constexpr std::string_view SESSION_CLOSED = "session closed right after login";

// ssh's banner when the key a server shows differs from the one recorded for it.
constexpr std::string_view HOST_KEY_CHANGED = "REMOTE HOST IDENTIFICATION HAS CHANGED";

// What every script prints on standard output, at the latest with its marker.
constexpr std::string_view OUR_OUTPUT = "TARNWICK_";

// ssh's notice when it records a new host key; it says nothing about the failure.
constexpr std::string_view HOST_KEY_NOTICE = "Warning: Permanently added";

constexpr std::string_view SUDO_REJECTIONS[] = {
    "incorrect password",       "sorry, try again",       "a password is required",
    "no password was provided", "authentication failure",
};

// The lines of the standard error that say something, without their trailing white space.
std::vector<std::string_view> meaningful_lines(std::string_view err) {
  std::vector<std::string_view> kept;
  for (std::string_view line : util::split_lines(err)) {
    const std::string_view trimmed = util::trim(line);
    if (trimmed.empty() || trimmed.starts_with(HOST_KEY_NOTICE)) continue;
    const auto end = static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size();
    kept.push_back(line.substr(0, end));
  }
  return kept;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Keep-alives end a connection whose server stopped answering, also while keys are exchanged
// and for a shared connection kept open. A light scan and a key job reach their own deadline
// first, so that a stalled server reads as "timed out after N s" there.
constexpr int ALIVE_INTERVAL = 30;
constexpr int ALIVE_COUNT = 5;
static_assert(LIGHT_SCAN_DEADLINE.count() < ALIVE_INTERVAL * ALIVE_COUNT);
static_assert(KEY_JOB_DEADLINE.count() < ALIVE_INTERVAL * ALIVE_COUNT);

}  // namespace

std::vector<std::string> ssh_arguments(std::string_view host, std::string_view login_user,
                                       std::string_view remote_command,
                                       const std::vector<std::string>& control) {
  // LogLevel=ERROR keeps ssh's notices and a server's Banner text out of the standard error,
  // where they would stand before the real error; errors and refusals still come through.
  std::vector<std::string> args{
      "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o", "StrictHostKeyChecking=accept-new",
      "-o", "LogLevel=ERROR"};
  args.insert(args.end(), control.begin(), control.end());
  // -T keeps a RequestTTY of the user's configuration from giving the script a terminal that
  // echoes it back.
  for (std::string arg :
       {std::string("-o"), "ServerAliveInterval=" + std::to_string(ALIVE_INTERVAL),
        std::string("-o"), "ServerAliveCountMax=" + std::to_string(ALIVE_COUNT),
        std::string("-T")}) {
    args.push_back(std::move(arg));
  }
  for (std::string_view arg :
       {std::string_view("-l"), login_user, std::string_view("--"), host, remote_command}) {
    args.emplace_back(arg);
  }
  return args;
}

namespace {

std::vector<std::string> ssh_argv(const RemoteCommand& command, std::string_view remote_command) {
  std::vector<std::string> argv{"ssh"};
  for (std::string& arg :
       ssh_arguments(command.host, command.login_user, remote_command, control_options())) {
    argv.push_back(std::move(arg));
  }
  return argv;
}

util::ProcessOptions remote_options(std::stop_token stop, std::chrono::seconds deadline) {
  util::ProcessOptions options;
  options.new_session = true;
  options.stop = std::move(stop);
  options.timeout = deadline;
  options.max_output = MAX_REMOTE_OUTPUT;
  return options;
}

// sudo waiting at its second prompt is still the login user's: a second session kills it
// before the first one ends, so that it never reads the end of its input as another attempt.
void kill_sudo(const RemoteCommand& command, std::string_view pid, std::stop_token stop) {
  (void)util::run_process(ssh_argv(command, "kill -9 " + std::string(pid)), "",
                          remote_options(std::move(stop), SUDO_KILL_DEADLINE));
}

}  // namespace

util::Result<RemoteOutput> run_remote(const RemoteCommand& command, std::stop_token stop) {
  const util::SecretBytes* password =
      command.use_sudo && command.sudo_password ? &*command.sudo_password : nullptr;
  if (password != nullptr && password->view().find_first_of("\r\n") != std::string_view::npos) {
    // sudo reads up to the line break; the rest would reach the elevated shell.
    return util::fail("sudo password contains a line break");
  }
  const std::string script = watched_script(command.script);
  std::optional<SudoDialogue> sudo;
  if (command.use_sudo) sudo.emplace(sudo_token(), password, script);
  note_shared_connection(command.host, command.login_user);

  const std::vector<std::string> argv =
      ssh_argv(command, sudo ? std::string_view(sudo->remote_command()) : PLAIN_SHELL);
  util::ProcessOptions options = remote_options(stop, command.deadline);
  if (sudo) {
    options.respond = [&](std::string_view out, std::string_view err) {
      util::Reply reply = sudo->reply(out, err);
      if (reply.end && sudo->sudo_pid()) kill_sudo(command, *sudo->sudo_pid(), stop);
      return reply;
    };
  } else {
    // Only to keep the input open for the watchdog until ssh ends.
    options.respond = [](std::string_view, std::string_view) { return util::Reply{}; };
  }
  auto run = util::run_process(argv, sudo ? std::string_view() : std::string_view(script), options);
  if (!run) {
    if (util::cut_short(run.error())) return util::fail(std::move(run.error()));
    return util::fail("failed to launch ssh", std::move(run.error()));
  }
  RemoteOutput output{util::lossy_utf8(run->out), util::lossy_utf8(run->err), false};
  if (sudo) {
    output.err = util::lossy_utf8(sudo->clean_stderr(run->err));
    output.sudo_rejected = sudo->refused();
    output.command_started = sudo->sudo_pid().has_value();
  }
  return output;
}

bool is_sudo_rejection(std::string_view err) {
  const std::string lower = util::to_lower(err);
  for (std::string_view needle : SUDO_REJECTIONS) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string failure_summary(std::string_view err) {
  const std::vector<std::string_view> lines = meaningful_lines(err);
  if (lines.empty()) return std::string(UNKNOWN_FAILURE);
  std::string summary;
  for (std::string_view line : lines) {
    if (!summary.empty()) summary.push_back('\n');
    summary.append(line);
  }
  return summary;
}

std::string first_failure_line(std::string_view err) {
  const std::vector<std::string_view> lines = meaningful_lines(err);
  if (lines.empty()) return std::string(UNKNOWN_FAILURE);
  return std::string(util::trim(lines.front()));
}

std::string failure_text(std::string_view host, const RemoteOutput& output, bool one_line) {
  if (output.err.find(HOST_KEY_CHANGED) != std::string::npos) {
    return "host key of " + std::string(host) + " changed — ssh refused to connect";
  }
  if (!meaningful_lines(output.err).empty()) {
    return one_line ? first_failure_line(output.err) : failure_summary(output.err);
  }
  const bool closed = output.command_started ? !*output.command_started
                                             : output.out.find(OUR_OUTPUT) == std::string::npos;
  if (!closed) return std::string(UNKNOWN_FAILURE);
  for (std::string_view line : util::split_lines(output.out)) {
    const std::string_view said = util::trim(line);
    if (!said.empty()) return std::string(SESSION_CLOSED) + ": " + std::string(said);
  }
  return std::string(SESSION_CLOSED);
}

std::optional<std::uint32_t> parse_ping_millis(std::string_view out) {
  constexpr std::string_view TIME = "time=";
  const std::size_t at = out.find(TIME);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view number = out.substr(at + TIME.size());
  std::size_t len = 0;
  std::size_t digits = 0;
  std::size_t dots = 0;
  while (len < number.size() && (is_ascii_digit(number[len]) || number[len] == '.')) {
    (number[len] == '.' ? dots : digits) += 1;
    ++len;
  }
  number = number.substr(0, len);
  if (digits == 0 || dots > 1) return std::nullopt;
  constexpr auto MAX = std::numeric_limits<std::uint32_t>::max();
  std::string_view whole = number.substr(0, number.find('.'));
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > 10) return MAX;
  // from_chars takes no bare leading or trailing point; the digits alone mean the same.
  std::string text = number.front() == '.' ? "0" : "";
  text.append(number);
  if (text.back() == '.') text.pop_back();
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (end != text.data() + text.size()) return std::nullopt;
  // With at most ten whole digits only a vanishing fraction is out of range.
  if (ec == std::errc::result_out_of_range) return 0;
  if (ec != std::errc()) return std::nullopt;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(MAX)) return MAX;
  return static_cast<std::uint32_t>(rounded);
}

std::string ssh_hostname(std::string_view host, std::stop_token stop) {
  util::ProcessOptions options;
  options.new_session = true;
  options.stop = std::move(stop);
  options.timeout = PING_DEADLINE;
  options.max_output = MAX_REMOTE_OUTPUT;
  auto run = util::run_process({"ssh", "-G", "--", std::string(host)}, "", options);
  if (run && run->success()) {
    for (std::string_view line : util::split_lines(run->out)) {
      constexpr std::string_view KEY = "hostname ";
      if (line.starts_with(KEY) && line.size() > KEY.size()) {
        return std::string(line.substr(KEY.size()));
      }
    }
  }
  return std::string(host);
}

PingAnswer ping_once(std::string_view host, std::stop_token stop) {
  const std::string name = ssh_hostname(host, stop);
  util::ProcessOptions options;
  options.new_session = true;
  options.stop = std::move(stop);
  options.timeout = PING_DEADLINE;
  options.max_output = MAX_REMOTE_OUTPUT;
  auto run = util::run_process({"ping", "-c", "1", "-W", "1", "--", name}, "", options);
  if (!run || !run->success()) return {};
  const auto millis = parse_ping_millis(util::lossy_utf8(run->out));
  if (!millis) return {};
  return PingAnswer{true, *millis};
}

}  // namespace tarnwick::executor
