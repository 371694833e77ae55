/*
 * Runs scans, sudo logins, actions, key changes, a reboot and a ping against harness servers and
 * compares what comes back with what the servers hold. scan runs scan_script as root through
 * run_remote and parses the result. expected_accounts reads the server's own /etc/passwd, so the
 * account list is checked against a source other than the parser. Reboots and sshd restarts are
 * checked through recorded_calls together with running(), which must stay true afterwards. Each
 * test builds its own Fleet, so no state carries over between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"

namespace tarnwick::fleet {
namespace {

using executor::ActionDone;
using executor::JobEvent;
using executor::ScanFailed;
using executor::Scanned;
using executor::ScanReport;
using Facts = std::vector<std::pair<std::string, std::string>>;

constexpr const char* ALICE_KEY_1 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAlice1 alice@laptop";
// This key has an options prefix before its type, so the scan must return whole authorized_keys
// lines, options included.
constexpr const char* ALICE_KEY_2 =
    "from=\"10.0.0.0/8\" ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAlice2 alice@ci";
constexpr const char* SERVICE_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIService svc";

// Names the scan must report: uid 0 or 1000 and above, read from the server's own database,
// plus the named accounts that have an authorized_keys file.
std::set<std::string> expected_accounts(const Server& server,
                                        const std::set<std::string>& with_keys) {
  // The set starts from with_keys because an account below uid 1000 that has keys, like svc at
  // 500, must be reported too.
  std::set<std::string> names = with_keys;
  std::istringstream passwd(server.read_file("/etc/passwd"));
  std::string line;
  while (std::getline(passwd, line)) {
    std::vector<std::string> f;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, ':')) f.push_back(field);
    // Lines with fewer than three colon fields are skipped. For "alice:x:1000:..." field 2 is
    // 1000, so alice is expected, while "svc:x:500:..." is left out unless given in with_keys.
    if (f.size() < 3) continue;
    const long long uid = std::stoll(f[2]);
    if (uid == 0 || uid >= 1000) names.insert(f[0]);
  }
  return names;
}

// A set makes the comparison ignore the report's order.
std::set<std::string> names_of(const ScanReport& report) {
  std::set<std::string> names;
  for (const auto& user : report.users) names.insert(user.name);
  return names;
}

// Returns nullptr when the account is absent, so EXPECT_FALSE on the result checks that it is not
// reported.
const executor::ReportedUser* find_user(const ScanReport& report, const std::string& name) {
  for (const auto& user : report.users) {
    if (user.name == name) return &user;
  }
  return nullptr;
}

// On a transport failure this returns an empty report after the failed expectation. Output without
// TARNWICK_DONE fails the test and shows stderr.
ScanReport scan(const Server& server, bool full) {
  auto out = executor::run_remote(command_for(server, executor::scan_script(full)));
  EXPECT_TRUE(out) << out.error().chain();
  if (!out) return {};
  EXPECT_NE(out->out.find("TARNWICK_DONE"), std::string::npos) << out->err;
  return executor::parse_scan_output(out->out);
}

class FleetRemote : public FleetTest {};

TEST_F(FleetRemote, LightAndFullScansReportWhatTheServersHave) {
  // Three servers, each set up differently: Debian files with apt data, a pending reboot with
  // keyed accounts, and no os-release.
  Fleet fleet(3);
  // Server 0: a Debian point release, pending updates, the collector and its spool.
  fleet[0].write_file("/etc/os-release",
                      "NAME=\"Fleet Linux\"\nVERSION=\"7 (seven)\"\nVERSION_CODENAME=trixie\n");
  fleet[0].write_file("/etc/debian_version", "13.5\n");
  // Three pending upgrades, two from a security source, which the full scan must report as updates
  // 3 and security 2.
  fleet[0].write_file(std::string(APT_FIXTURE),
                      "Inst libssl3 [3.0.1] (3.0.2 Debian-Security:12/stable-security [amd64])\n"
                      "Inst tzdata [2024a] (2024b Debian:12/stable [all])\n"
                      "Inst openssl [3.0.1] (3.0.2 Debian-Security:12/stable-security [amd64])\n");
  // last_update comes from the final End-Date entry, "2024-05-01  10:00:00", with its double space
  // kept.
  fleet[0].write_file("/var/log/apt/history.log",
                      "Start-Date: 2024-04-30  09:59:00\nEnd-Date: 2024-04-30  10:00:00\n\n"
                      "Start-Date: 2024-05-01  09:59:00\nEnd-Date: 2024-05-01  10:00:00\n");
  // The presence of this cron script is what makes the full scan report collector "1".
  fleet[0].write_file("/etc/cron.daily/tarnwick-stats", "#!/bin/sh\n", "755");
  // Comment, blank and malformed lines are dropped, and the final 0 or 1 becomes a flag, giving
  // {"2024-05-01",1,3,false} and {"2024-05-02",2,4,true}.
  fleet[0].write_file("/var/lib/tarnwick/history.csv",
                      "2024-05-01,1,3,0\n# note\n\n2024-05-02,2,4,1\nbroken,x,1\n", "600");
  // Server 1: no Debian version file, a pending reboot, accounts with keys.
  fleet[1].write_file("/etc/os-release", "NAME=\"Other OS\"\nVERSION_ID=\"2.1\"\n");
  // With no debian_version, os_version falls back to VERSION_ID, and reboot-required makes reboot
  // "1".
  fleet[1].run("rm -f /etc/debian_version; touch /var/run/reboot-required");
  // The comment and blank lines are not key lines, so alice must report exactly the two keys.
  fleet[1].add_account(
      {.name = "alice", .authorized_keys = {ALICE_KEY_1, "# a comment", "", ALICE_KEY_2}});
  fleet[1].add_account({.name = "bob"});
  // The key arrives as $1. svc (uid 500) has keys and must be reported, while quiet (uid 501) has
  // none and must not be.
  fleet[1].run(
      "useradd -r -u 500 -m -d /srv/svc svc && install -d -o svc /srv/svc/.ssh && "
      "printf '%s\\n' \"$1\" > /srv/svc/.ssh/authorized_keys && useradd -r -u 501 quiet",
      {SERVICE_KEY});
  // Server 2: no os-release at all.
  fleet[2].run("rm -f /etc/os-release /usr/lib/os-release /etc/debian_version");

  const std::string kernel = fleet[0].run("uname -r");
  const std::string arch = fleet[0].run("uname -m");
  // uname output ends in a newline, which is dropped to match the reported facts.
  const std::string k = kernel.substr(0, kernel.size() - 1);
  const std::string a = arch.substr(0, arch.size() - 1);

  // A light scan joins debian_version and the codename into "13.5 (trixie)", reports no history
  // and must not call apt-get.
  const ScanReport light0 = scan(fleet[0], false);
  EXPECT_EQ(light0.facts, (Facts{{"os_name", "Fleet Linux"},
                                 {"os_version", "13.5 (trixie)"},
                                 {"kernel", k},
                                 {"arch", a},
                                 {"reboot", "0"}}));
  EXPECT_TRUE(light0.history.empty());
  EXPECT_TRUE(fleet[0].recorded_calls().empty()) << "a light scan ran apt-get";

  // A full scan adds the update, collector and history facts after the light ones, and runs
  // apt-get update before a simulated upgrade.
  const ScanReport full0 = scan(fleet[0], true);
  EXPECT_EQ(full0.facts, (Facts{{"os_name", "Fleet Linux"},
                                {"os_version", "13.5 (trixie)"},
                                {"kernel", k},
                                {"arch", a},
                                {"reboot", "0"},
                                {"updates", "3"},
                                {"security", "2"},
                                {"last_update", "2024-05-01  10:00:00"},
                                {"collector", "1"}}));
  EXPECT_EQ(full0.history, (std::vector<executor::HistoryRow>{{"2024-05-01", 1, 3, false},
                                                              {"2024-05-02", 2, 4, true}}));
  EXPECT_EQ(fleet[0].recorded_calls(),
            (std::vector<std::string>{"apt-get update", "apt-get -s upgrade"}));

  // The facts are checked by position: 0 os_name, 1 os_version, 4 reboot, 5 updates and 8
  // collector.
  for (bool full : {false, true}) {
    const ScanReport report = scan(fleet[1], full);
    ASSERT_GE(report.facts.size(), 5u);
    EXPECT_EQ(report.facts[0], (std::pair<std::string, std::string>{"os_name", "Other OS"}));
    EXPECT_EQ(report.facts[1], (std::pair<std::string, std::string>{"os_version", "2.1"}));
    EXPECT_EQ(report.facts[4], (std::pair<std::string, std::string>{"reboot", "1"}));
    if (full) {
      // No apt fixture lines, no collector, no spool.
      EXPECT_EQ(report.facts[5], (std::pair<std::string, std::string>{"updates", "0"}));
      EXPECT_EQ(report.facts[8], (std::pair<std::string, std::string>{"collector", "0"}));
      EXPECT_TRUE(report.history.empty());
    }
    EXPECT_EQ(names_of(report), expected_accounts(fleet[1], {"svc"}));
    EXPECT_FALSE(find_user(report, "quiet"));
    ASSERT_TRUE(find_user(report, "alice"));
    EXPECT_EQ(find_user(report, "alice")->key_lines,
              (std::vector<std::string>{ALICE_KEY_1, ALICE_KEY_2}));
    ASSERT_TRUE(find_user(report, "bob"));
    EXPECT_TRUE(find_user(report, "bob")->key_lines.empty());
    ASSERT_TRUE(find_user(report, "svc"));
    EXPECT_EQ(find_user(report, "svc")->key_lines, (std::vector<std::string>{SERVICE_KEY}));
    ASSERT_TRUE(find_user(report, "root"));
    // root holds the harness client's public key, which the runs log in with.
    EXPECT_EQ(find_user(report, "root")->key_lines,
              (std::vector<std::string>{Fleet::client_public_key()}));
  }

  // Without any os-release file, os_name is "unknown" and os_version is empty.
  const ScanReport light2 = scan(fleet[2], false);
  ASSERT_GE(light2.facts.size(), 2u);
  EXPECT_EQ(light2.facts[0], (std::pair<std::string, std::string>{"os_name", "unknown"}));
  EXPECT_EQ(light2.facts[1], (std::pair<std::string, std::string>{"os_version", ""}));
  EXPECT_EQ(names_of(light2), expected_accounts(fleet[2], {}));
}

TEST_F(FleetRemote, SudoLoginUserWithTheRightPasswordScansAsRoot) {
  Fleet fleet(1);
  // Quotes, spaces and a command substitution in the password check that it reaches sudo exactly
  // as given.
  const std::string password = "Corr3ct horse 'battery' $(staple)";
  fleet[0].add_account({.name = "deploy", .login = true, .sudo = true, .password = password});

  // The login is deploy, and the scan runs as root through sudo, which shows in root's key lines
  // being readable.
  auto out =
      executor::run_remote(command_for(fleet[0], executor::scan_script(false), "deploy", password));
  ASSERT_TRUE(out) << out.error().chain();
  ASSERT_NE(out->out.find("TARNWICK_DONE"), std::string::npos) << out->err;
  // Only root can read root's authorized_keys.
  const ScanReport report = executor::parse_scan_output(out->out);
  ASSERT_TRUE(find_user(report, "root"));
  EXPECT_EQ(find_user(report, "root")->key_lines,
            (std::vector<std::string>{Fleet::client_public_key()}));

  // The same through the scan worker.
  const auto event = executor::run_scan_job(
      {{1, fleet[0].address(), "deploy", {true, util::SecretBytes(password)}}, false, {}});
  ASSERT_TRUE(std::holds_alternative<Scanned>(event));
  // The scan worker must return the same report as the direct run.
  EXPECT_EQ(std::get<Scanned>(event).report, report);
}

TEST_F(FleetRemote, WrongSudoPasswordIsASudoRejection) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "deploy", .login = true, .sudo = true, .password = "right"});

  // Each refused run costs sudo's delay after every wrong attempt: keep them few.
  const auto scan_event = executor::run_scan_job(
      {{7, fleet[0].address(), "deploy", {true, util::SecretBytes("wrong")}}, false, {}});
  // The failure keeps the job's server id alongside sudo's rejection text.
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(scan_event));
  EXPECT_EQ(std::get<ScanFailed>(scan_event).server_id, 7);
  EXPECT_EQ(std::get<ScanFailed>(scan_event).message, "sudo password rejected");

  const ActionDone action = executor::run_action_job(
      {{7, fleet[0].address(), "deploy", {true, util::SecretBytes("wrong")}},
       executor::group_script("deploy", "adm", true),
       std::string(executor::GROUP_OK_MARKER),
       {}});
  // A rejected action yields no output at all.
  EXPECT_FALSE(action.ok);
  EXPECT_EQ(action.out, "");
  EXPECT_EQ(action.error, "sudo password rejected");
  // The refused group change did not happen.
  EXPECT_EQ(fleet[0].run("id -nG deploy"), "deploy\n");
}

TEST_F(FleetRemote, StoppedServerFailsWithSshsOwnMessage) {
  Fleet fleet(1);
  // A first scan proves the server answered before it was stopped.
  ASSERT_TRUE(scan(fleet[0], false).users.size() > 0);
  fleet[0].stop();
  EXPECT_FALSE(fleet[0].running());

  const auto event = executor::run_scan_job({{3, "127.0.0.10", "root", {}}, true, {}});
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(event));
  // The message is ssh's own connection error, passed on as it is.
  EXPECT_EQ(std::get<ScanFailed>(event).message,
            "ssh: connect to host 127.0.0.10 port 22: Connection refused");
}

TEST_F(FleetRemote, MarkerDecidesNotTheExitStatus) {
  Fleet fleet(1);
  const auto job = [&](std::string script, std::string marker) {
    return executor::run_action_job(
        {{5, fleet[0].address(), "root", {}}, std::move(script), std::move(marker), {}});
  };
  // The marker on stdout makes the run succeed despite exit status 3 and text on stderr.
  const ActionDone done =
      job("echo TARNWICK_OK action=test\necho oops >&2\nexit 3\n", "TARNWICK_OK");
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.out, "TARNWICK_OK action=test\n");
  EXPECT_EQ(done.error, std::nullopt);

  // Without the marker the run fails with empty out. The error is stderr with trailing spaces
  // trimmed and leading ones kept: "  first problem  " and "second" become "  first
  // problem\nsecond".
  const ActionDone missing =
      job("echo working\necho '  first problem  ' >&2\necho second >&2\n", "TARNWICK_OK");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.error, "  first problem\nsecond");

  // An empty marker counts as found, so even exit status 1 succeeds.
  const ActionDone no_marker = job("exit 1\n", "");
  EXPECT_TRUE(no_marker.ok);
}

TEST_F(FleetRemote, RebootReportsOkAndOnlyTheStandInRuns) {
  Fleet fleet(1);
  const ActionDone done = executor::run_action_job({{9, fleet[0].address(), "root", {}},
                                                    executor::reboot_script(),
                                                    std::string(executor::OK_MARKER),
                                                    {}});
  EXPECT_TRUE(done.ok) << done.error.value_or("");
  // The reported host is the server's hostname.
  EXPECT_EQ(done.out, "TARNWICK_OK action=reboot host=fleet10\n");
  // The reboot is started two seconds after the script ends.
  std::vector<std::string> calls;
  // The reboot is polled for up to 30 seconds. It must be recorded rather than carried out, so the
  // server keeps running.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (calls.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    calls = fleet[0].recorded_calls();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl reboot"}));
  EXPECT_TRUE(fleet[0].running());
}

TEST_F(FleetRemote, KeyForRootSetsTheLoginPolicyAndRestartsOnlyTheStandIn) {
  Fleet fleet(1);
  const std::string line = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIRoot ops@root";
  const JobEvent event = executor::run_key_job({{1, fleet[0].address(), "root", {}},
                                                executor::add_key_script("root", line),
                                                "root",
                                                "AAAA",
                                                true,
                                                {}});
  // Adding a key to root appends it after the client key, writes the PermitRootLogin drop-in and
  // asks for an ssh restart.
  ASSERT_TRUE(std::holds_alternative<executor::KeyOk>(event));
  EXPECT_EQ(std::get<executor::KeyOk>(event).summary, "added to root");
  EXPECT_EQ(fleet[0].read_file("/root/.ssh/authorized_keys"),
            Fleet::client_public_key() + "\n" + line + "\n");
  EXPECT_EQ(fleet[0].read_file("/etc/ssh/sshd_config.d/00-tarnwick.conf"),
            "PermitRootLogin prohibit-password\n");
  EXPECT_EQ(fleet[0].recorded_calls(), (std::vector<std::string>{"systemctl restart ssh"}));
  EXPECT_TRUE(fleet[0].running());
  // Adding it again changes nothing in the file.
  ASSERT_TRUE(std::holds_alternative<executor::KeyOk>(
      executor::run_key_job({{1, fleet[0].address(), "root", {}},
                             executor::add_key_script("root", line),
                             "root",
                             "AAAA",
                             true,
                             {}})));
  // A second add of the same line must not duplicate it.
  EXPECT_EQ(fleet[0].read_file("/root/.ssh/authorized_keys"),
            Fleet::client_public_key() + "\n" + line + "\n");
}

TEST_F(FleetRemote, PingAnswersFromALoopbackServer) {
  Fleet fleet(1);
  // The job's server id, 4, comes back unchanged in the answer.
  const executor::Pinged pinged = executor::run_ping_job({4, fleet[0].address()});
  EXPECT_EQ(pinged.server_id, 4);
  EXPECT_TRUE(pinged.reachable);
}

}  // namespace
}  // namespace tarnwick::fleet
