#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/secret.hpp"

// One run of the OpenSSH client against one server with a script on its standard input, and
// the one ping. Both block; they are called from worker threads only.
namespace tarnwick::executor {

// How long one run may take in all before it is ended as "timed out after N s". A full scan
// waits for apt-get to refresh its index, an action may remove or measure large homes.
inline constexpr std::chrono::seconds LIGHT_SCAN_DEADLINE{120};
inline constexpr std::chrono::seconds FULL_SCAN_DEADLINE{900};
inline constexpr std::chrono::seconds ACTION_DEADLINE{900};
inline constexpr std::chrono::seconds KEY_JOB_DEADLINE{120};
inline constexpr std::chrono::seconds PING_DEADLINE{5};
// The second session that ends a sudo which refused the password.
inline constexpr std::chrono::seconds SUDO_KILL_DEADLINE{30};

// The most bytes of output kept from one run; a run that sends more fails.
inline constexpr std::size_t MAX_REMOTE_OUTPUT = 32 * 1024 * 1024;

struct RemoteCommand {
  std::string host;        // the server's ip
  std::string login_user;  // the effective login user
  bool use_sudo = false;
  // The opened sudo password; only with use_sudo.
  std::optional<util::SecretBytes> sudo_password;
  std::string script;
  std::chrono::seconds deadline = ACTION_DEADLINE;
};

// Both streams decoded as UTF-8, invalid sequences replaced by U+FFFD. The exit status is
// deliberately absent: success is read from the markers in `stdout`.
struct RemoteOutput {
  std::string out;
  // Without sudo's prompts and the elevated shell's ready line.
  std::string err;
  // sudo asked again after the password, or asked when there was none to give.
  bool sudo_rejected = false;
  // Whether the remote command is known to have started: a sudo run announces it, so false
  // there means the session ended right after login. Nothing when a run cannot tell.
  std::optional<bool> command_started = std::nullopt;
};

// The remote command line without sudo.
inline constexpr std::string_view PLAIN_SHELL = "bash -s";

// The arguments after "ssh": the fixed options, the control options, no terminal, the login
// user, and the host after "--" so that it is never read as an option, then the command.
std::vector<std::string> ssh_arguments(std::string_view host, std::string_view login_user,
                                       std::string_view remote_command,
                                       const std::vector<std::string>& control);

// Without sudo the script is written at once. With sudo, sudo asks with a prompt of the run's
// own and the password is written only then; the script follows once the elevated shell has
// announced itself (see ssh_sudo.hpp). A password that holds a line break is never sent.
// Fails when ssh cannot be run ("failed to launch ssh" with the system's reason as cause), when
// the command's deadline passes ("timed out after N s"), when the output exceeds
// MAX_REMOTE_OUTPUT, or when `stop` is requested; ssh and its process group are then killed.
[[nodiscard]] util::Result<RemoteOutput> run_remote(const RemoteCommand& command,
                                                    std::stop_token stop = {});

// Whether the standard error shows that sudo refused the password.
bool is_sudo_rejection(std::string_view err);

// The meaningful lines of the standard error (blank lines and ssh's new-host notice dropped),
// trailing white space removed; "unknown failure" when none is left.
std::string failure_summary(std::string_view err);

// The first meaningful line of the standard error, trimmed; "unknown failure" when none.
std::string first_failure_line(std::string_view err);

// What the operator is told of a run to `host` that lacks its marker, when sudo did not refuse:
// "host key of {host} changed — ssh refused to connect" when ssh refused a changed host key;
// otherwise failure_summary of the standard error, or its first_failure_line when `one_line`;
// without any meaningful line, a session that ended before the script could run (the account's
// shell is nologin, its key forces a command) reads "session closed right after login", with
// ": " and the first line the server printed when there is one.
std::string failure_text(std::string_view host, const RemoteOutput& output, bool one_line);

struct PingAnswer {
  bool reachable = false;
  std::uint32_t millis = 0;  // meaningless when not reachable
};

// The reply time in whole milliseconds after the first "time=" of ping's output (halves away
// from zero), or nothing when it is missing or not a number.
std::optional<std::uint32_t> parse_ping_millis(std::string_view out);

// The host name ssh would connect to for `host` (`ssh -G`), so that an alias of the ssh
// configuration can be pinged; `host` itself when ssh cannot tell.
std::string ssh_hostname(std::string_view host, std::stop_token stop = {});

// One echo request with a one-second wait: `ping -c 1 -W 1 -- name`, with the name ssh resolves
// for `host`; ended after PING_DEADLINE or on `stop` (unreachable then).
PingAnswer ping_once(std::string_view host, std::stop_token stop = {});

}  // namespace tarnwick::executor
