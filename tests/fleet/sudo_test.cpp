#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"

// The sudo password goes only to sudo: never run as a command, tried once when wrong.
namespace tarnwick::fleet {
namespace {

using namespace executor;

constexpr const char* ALICE_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAliceSudo alice@sudo";
constexpr const char* ALICE_BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIAliceSudo";

// Every text an event carries.
std::string texts_of(const JobEvent& event) {
  std::ostringstream out;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Scanned>) {
          for (const auto& [k, v] : e.report.facts) out << k << v;
          for (const auto& user : e.report.users) {
            out << user.name;
            for (const auto& line : user.key_lines) out << line;
          }
        } else if constexpr (std::is_same_v<E, ScanFailed>) {
          out << e.message;
        } else if constexpr (std::is_same_v<E, KeyOk>) {
          out << e.summary;
        } else if constexpr (std::is_same_v<E, KeyFailed>) {
          out << e.message;
        }
      },
      event);
  return out.str();
}

class FleetSudo : public FleetTest {};

// sudo does not ask (NOPASSWD): with the password first on standard input, `bash -s` ran it as
// root. Now scans, key changes and reboots work, and the password is nowhere.
TEST_F(FleetSudo, PasswordOfANopasswdUserIsNeverRun) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  const std::string password = "touch /root/pwned";
  server.add_account({.name = "deploy", .login = true, .sudo = true, .nopasswd = true});
  server.add_account({.name = "alice"});
  const auto job_password = [&] { return std::optional(util::SecretBytes(password)); };

  std::vector<JobEvent> events;
  events.push_back(
      run_scan_job({{1, server.address(), "deploy", {true, job_password()}}, false, {}}));
  ASSERT_TRUE(std::holds_alternative<Scanned>(events.back())) << texts_of(events.back());
  // Root's own keys can only have been read as root.
  bool root_seen = false;
  for (const auto& user : std::get<Scanned>(events.back()).report.users) {
    if (user.name != "root") continue;
    root_seen = true;
    EXPECT_EQ(user.key_lines, (std::vector<std::string>{Fleet::client_public_key()}));
  }
  EXPECT_TRUE(root_seen);

  events.push_back(run_key_job({{1, server.address(), "deploy", {true, job_password()}},
                                add_key_script("alice", ALICE_KEY),
                                "alice",
                                ALICE_BODY,
                                true,
                                {}}));
  ASSERT_TRUE(std::holds_alternative<KeyOk>(events.back())) << texts_of(events.back());
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), std::string(ALICE_KEY) + "\n");
  EXPECT_EQ(server.run("stat -c %U /home/alice/.ssh/authorized_keys"), "alice\n");
  events.push_back(run_key_job({{1, server.address(), "deploy", {true, job_password()}},
                                remove_key_script("alice", ALICE_BODY),
                                "alice",
                                ALICE_BODY,
                                false,
                                {}}));
  ASSERT_TRUE(std::holds_alternative<KeyOk>(events.back())) << texts_of(events.back());
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), "");

  const ActionDone reboot = run_action_job({{1, server.address(), "deploy", {true, job_password()}},
                                            reboot_script(),
                                            std::string(OK_MARKER),
                                            {}});
  EXPECT_TRUE(reboot.ok) << reboot.error.value_or("");

  EXPECT_FALSE(server.exists("/root/pwned"));
  for (const JobEvent& event : events) {
    EXPECT_EQ(texts_of(event).find(password), std::string::npos) << texts_of(event);
  }
  EXPECT_EQ(reboot.out.find(password), std::string::npos);
  // In no file the server has written.
  EXPECT_EQ(server.changed_files_containing(password), std::vector<std::string>{});
  // The search would have found it.
  server.run("printf 'x %s y' \"$1\" > /root/probe", {password});
  EXPECT_EQ(server.changed_files_containing(password), std::vector<std::string>{"/root/probe"});
}

// Counting failures with pam_faillock, as a server locking accounts out would: a wrong password
// is one failed attempt, not three, and the run says "sudo password rejected".
TEST_F(FleetSudo, WrongPasswordIsOneFailedAttempt) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "deploy", .login = true, .sudo = true, .password = "right"});
  server.write_file("/etc/pam.d/sudo", R"(auth required pam_faillock.so preauth deny=50
auth [success=1 default=bad] pam_unix.so
auth [default=die] pam_faillock.so authfail deny=50
auth sufficient pam_faillock.so authsucc deny=50
auth required pam_deny.so
@include common-account
@include common-session-noninteractive
)");
  const auto failures = [&] {
    // One line per recorded attempt after the user's name and the column titles.
    const std::string out = server.run("faillock --user deploy | tail -n +3 | grep -c . || true");
    return std::stoi(out);
  };
  ASSERT_EQ(failures(), 0);

  const JobEvent scan = run_scan_job(
      {{7, server.address(), "deploy", {true, util::SecretBytes("wrong")}}, false, {}});
  ASSERT_TRUE(std::holds_alternative<ScanFailed>(scan)) << texts_of(scan);
  EXPECT_EQ(std::get<ScanFailed>(scan).message, "sudo password rejected");
  // sudo may still be writing its record as the connection goes; a sudo that asked again
  // would write another before it ended. Once none runs, the count is final.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((failures() == 0 || !server.run("pgrep -x sudo || true").empty()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server.run("pgrep -x sudo || true"), "");
  EXPECT_EQ(failures(), 1) << server.run("faillock --user deploy");

  // The right password still works, and the marker lines are the script's own.
  const JobEvent ok = run_scan_job(
      {{7, server.address(), "deploy", {true, util::SecretBytes("right")}}, false, {}});
  ASSERT_TRUE(std::holds_alternative<Scanned>(ok)) << texts_of(ok);
}

}  // namespace
}  // namespace tarnwick::fleet
