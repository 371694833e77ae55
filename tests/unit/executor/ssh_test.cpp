/*
 * Checks the ssh helpers: the argument vector passed to ssh, recognition of sudo's refusal texts,
 * the failure texts drawn from a run's output, the round trip time read from ping output, and
 * display names of action kinds. failure_text takes a flag choosing between a possibly multi-line
 * summary and a single first line, and each case checks both.
 */
#include "executor/ssh.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "executor/jobs.hpp"

namespace tarnwick::executor {
namespace {

const std::vector<std::string> CONTROL = {"-o", "ControlMaster=auto",
                                          "-o", "ControlPath=~/.ssh/tarnwick-cm-%C",
                                          "-o", "ControlPersist=60s"};

// Fixed options come first, then the sharing options, then keepalives and -T, then the caller's
// login, separator, host and remote command.
std::vector<std::string> expected_arguments(std::vector<std::string> tail) {
  std::vector<std::string> args = {
      "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o", "StrictHostKeyChecking=accept-new",
      "-o", "LogLevel=ERROR"};
  args.insert(args.end(), CONTROL.begin(), CONTROL.end());
  for (const char* arg : {"-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=5", "-T"}) {
    args.emplace_back(arg);
  }
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

TEST(SshArguments, ExactVectorWithTheHostAfterDoubleDash) {
  // The host sits after "--" and the login is the value of -l, so an address or login starting
  // with a dash is never read as an option.
  EXPECT_EQ(ssh_arguments("10.0.0.5", "deploy", PLAIN_SHELL, CONTROL),
            expected_arguments({"-l", "deploy", "--", "10.0.0.5", "bash -s"}));
  // An address that looks like an option stays the host.
  EXPECT_EQ(ssh_arguments("-oProxyCommand=x", "-x", PLAIN_SHELL, CONTROL),
            expected_arguments({"-l", "-x", "--", "-oProxyCommand=x", "bash -s"}));
}

// Matching ignores case but not spacing, so a double space misses; ssh's own authentication
// failure is not a sudo refusal.
TEST(SudoRejection, KnownTextsInAnyCase) {
  const struct {
    const char* err;
    bool rejected;
  } cases[] = {
      {"Sorry, try again.\n", true},
      {"SORRY, TRY AGAIN", true},
      {"sudo: 3 incorrect password attempts", true},
      {"sudo: a password is required\n", true},
      {"sudo: no password was provided\n", true},
      {"PAM: Authentication Failure", true},
      {"Permission denied (publickey).", false},
      {"", false},
      {"sorry,  try again", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sudo_rejection(c.err), c.rejected) << c.err;
}

// Blank lines and "Warning: Permanently added" lines, even indented, are dropped and "unknown
// failure" stands in when nothing is left. The summary strips only trailing whitespace, keeping
// leading spaces and a leading no-break space, while the first line is trimmed on both sides.
TEST(FailureTexts, MeaningfulLinesOnly) {
  const struct {
    const char* err;
    const char* summary;
    const char* first;
  } cases[] = {
      {"", "unknown failure", "unknown failure"},
      {"\n \t\n\r\nWarning: Permanently added '10.0.0.5' (ED25519) to the list of known hosts.\r\n"
       "   Warning: Permanently added again\n",
       "unknown failure", "unknown failure"},
      {"ssh: connect to host 10.0.0.5 port 22: Connection refused\r\n",
       "ssh: connect to host 10.0.0.5 port 22: Connection refused",
       "ssh: connect to host 10.0.0.5 port 22: Connection refused"},
      {"Warning: Permanently added 'x'.\n  first line  \n\nsecond\t\n", "  first line\nsecond",
       "first line"},
      {"no final newline", "no final newline", "no final newline"},
      {"\u00a0indented\u00a0\u3000\n", "\u00a0indented", "indented"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_summary(c.err), c.summary) << c.err;
    EXPECT_EQ(first_failure_line(c.err), c.first) << c.err;
  }
}

// A run without its marker, when sudo did not refuse: the cause the operator can act on.
TEST(FailureTexts, NameTheCause) {
  // ssh's changed host key banner, which is reduced to one sentence naming the host.
  constexpr const char* CHANGED =
      "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
      "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
      "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
      "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
      "Host key for 10.0.0.5 has changed and you have requested strict checking.\n"
      "Host key verification failed.\n";
  // Standard error wins when it has meaningful lines. With standard error empty, standard output
  // with no scan lines means the session closed right after login, followed by its first trimmed
  // line if any; scan output gives "unknown failure". For a sudo run marked as never started, even
  // text beginning TARNWICK_ counts as a login message.
  const struct {
    const char* what;
    RemoteOutput run;
    const char* summary;
    const char* first;
  } cases[] = {
      {"changed host key",
       {"", CHANGED},
       "host key of 10.0.0.5 changed — ssh refused to connect",
       "host key of 10.0.0.5 changed — ssh refused to connect"},
      {"ssh's own error",
       {"", "ssh: connect to host 10.0.0.5 port 22: Connection refused\n"},
       "ssh: connect to host 10.0.0.5 port 22: Connection refused",
       "ssh: connect to host 10.0.0.5 port 22: Connection refused"},
      {"a script's errors",
       {"TARNWICK_FACT os_name x\n", "first\nsecond\n"},
       "first\nsecond",
       "first"},
      {"nologin shell",
       {"This account is currently not available.\n", ""},
       "session closed right after login: This account is currently not available.",
       "session closed right after login: This account is currently not available."},
      {"forced command without output",
       {"", "\n"},
       "session closed right after login",
       "session closed right after login"},
      {"forced command with output",
       {"\n  hello from the forced command  \r\nmore\n", ""},
       "session closed right after login: hello from the forced command",
       "session closed right after login: hello from the forced command"},
      {"script output without its marker",
       {"TARNWICK_FACT os_name x\n", ""},
       "unknown failure",
       "unknown failure"},
      {"sudo run whose shell started", {"", "", false, true}, "unknown failure", "unknown failure"},
      {"sudo run whose shell never started",
       {"This account is currently not available.\n", "", false, false},
       "session closed right after login: This account is currently not available.",
       "session closed right after login: This account is currently not available."},
      {"sudo run that printed our marker text yet never started",
       {"TARNWICK_x\n", "", false, false},
       "session closed right after login: TARNWICK_x",
       "session closed right after login: TARNWICK_x"},
  };
  for (const auto& c : cases) {
    // The host argument appears only in the changed host key text.
    EXPECT_EQ(failure_text("10.0.0.5", c.run, false), c.summary) << c.what;
    EXPECT_EQ(failure_text("10.0.0.5", c.run, true), c.first) << c.what;
  }
}

// The number after the first "time=" is rounded half up to whole milliseconds, so 2.5 gives 3,
// 2.49 gives 2 and ".6" gives 1. Two dots, a lone dot, no digits or "time<" give nullopt, values
// past the 32-bit range clamp to 4294967295, and a very long fraction still rounds to 0.
TEST(PingMillis, NumberAfterTheFirstTimeField) {
  const struct {
    const char* out;
    std::optional<std::uint32_t> millis;
  } cases[] = {
      {"64 bytes from 10.0.0.5: icmp_seq=1 ttl=64 time=0.512 ms\n", 1},
      {"time=2.5 ms", 3},
      {"time=2.49 ms", 2},
      {"time=0.5", 1},
      {"time=0.4", 0},
      {"time=17 ms", 17},
      {"time=12.", 12},
      {"time=.6", 1},
      {"time=1.2.3", std::nullopt},
      {"time=.", std::nullopt},
      {"time=", std::nullopt},
      {"time=x1", std::nullopt},
      {"time<1 ms", std::nullopt},
      {"no time here", std::nullopt},
      {"time=5 then time=9", 5},
      {"time=4294967295.4", 4294967295u},
      {"time=99999999999999999999999", 4294967295u},
      {"time=0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ping_millis(c.out), c.millis) << c.out;
}

TEST(ActionKindName, DisplayNames) {
  // No kind at all is shown as a plain run.
  EXPECT_EQ(action_kind_name(std::nullopt), "Run");
  EXPECT_EQ(action_kind_name(ActionKind::CollectorDeploy), "Collector deploy");
  EXPECT_EQ(action_kind_name(ActionKind::HistoryClear), "History clear");
  EXPECT_EQ(action_kind_name(ActionKind::Reboot), "Reboot");
  EXPECT_EQ(action_kind_name(ActionKind::GroupChange), "Group change");
  EXPECT_EQ(action_kind_name(ActionKind::AccountCreate), "Account create");
  EXPECT_EQ(action_kind_name(ActionKind::AccountDelete), "Account delete");
  EXPECT_EQ(action_kind_name(ActionKind::HomesAudit), "Homes audit");
}

}  // namespace
}  // namespace tarnwick::executor
