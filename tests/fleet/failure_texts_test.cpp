// What the operator reads when a run fails for a reason of the server's, not of the script's:
// each text names its cause. Runs go through the job runners, as the application's do.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "executor/jobs.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh_control.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "util/process.hpp"

namespace tarnwick::fleet {
namespace {

using executor::JobEvent;
using executor::KeyFailed;

constexpr const char* KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFailureTextsKey tester";
constexpr const char* BANNER = "Authorized use only. This line is the banner.";

class FleetFailureTexts : public FleetTest {
 protected:
  static executor::Privilege privilege(const std::string& password) {
    executor::Privilege sudo{true, std::nullopt};
    sudo.sudo_password.emplace(password);
    return sudo;
  }
  // A key change on `server` for the account `alice`, as `user` (with sudo when a password is
  // given): the failure text, or "" when the job did not fail.
  static std::string key_failure(const Server& server, const std::string& user,
                                 std::optional<std::string> password = std::nullopt) {
    executor::KeyJob job;
    job.endpoint = {1, server.address(), user, {}};
    if (password) job.endpoint.privilege = privilege(*password);
    job.script = executor::add_key_script("alice", KEY);
    job.account = "alice";
    job.key_body = "AAAAC3NzaC1lZDI1NTE5AAAAIFailureTextsKey";
    job.add = true;
    const JobEvent event = executor::run_key_job(std::move(job));
    const auto* failed = std::get_if<KeyFailed>(&event);
    return failed != nullptr ? failed->message : "";
  }
  // The same server through a scan: its failure text, or "" when it succeeded.
  static std::string scan_failure(const Server& server, const std::string& user,
                                  std::optional<std::string> password = std::nullopt) {
    executor::ScanJob job{{1, server.address(), user, {}}, false, {}};
    if (password) job.endpoint.privilege = privilege(*password);
    const JobEvent event = executor::run_scan_job(std::move(job));
    const auto* failed = std::get_if<executor::ScanFailed>(&event);
    return failed != nullptr ? failed->message : "";
  }
  // A shared connection opened before the change would carry on as before.
  static void end_shared_connection(const Server& server, const std::string& user) {
    (void)util::run_process(executor::control_command("exit", user, server.address()), "");
  }
};

TEST_F(FleetFailureTexts, AChangedHostKeyIsNamed) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  ASSERT_EQ(key_failure(fleet[0], "root"), "") << "the first key is recorded";
  end_shared_connection(fleet[0], "root");
  fleet[0].run(
      "rm -f /etc/ssh/fleet_host_key && ssh-keygen -q -t ed25519 -N '' -f /etc/ssh/fleet_host_key");
  fleet[0].reload_sshd();
  const std::string text =
      "host key of " + fleet[0].address() + " changed — ssh refused to connect";
  EXPECT_EQ(key_failure(fleet[0], "root"), text);
  EXPECT_EQ(scan_failure(fleet[0], "root"), text);
}

// ssh prints a server's Banner on standard error before anything the script or sudo says.
TEST_F(FleetFailureTexts, ABannerNeverHidesTheRealError) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  fleet[0].add_account({.name = "deploy", .login = true, .sudo = true, .password = "pw"});
  fleet[0].add_account({.name = "plain", .login = true, .password = "pw"});  // no sudo rights
  fleet[0].write_file("/etc/ssh/fleet_banner", std::string(BANNER) + "\n");
  fleet[0].run("echo 'Banner /etc/ssh/fleet_banner' >> /etc/ssh/fleet_sshd_config");
  fleet[0].reload_sshd();
  // ssh itself does show it without the option: the banner really is there.
  auto shown =
      util::run_process({"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new",
                         "-o", "ControlPath=none", "-l", "root", "--", fleet[0].address(), "true"},
                        "");
  ASSERT_TRUE(shown);
  ASSERT_NE(shown->err.find(BANNER), std::string::npos) << shown->err;

  // The sudo dialogue still works behind a banner.
  EXPECT_EQ(key_failure(fleet[0], "deploy", "pw"), "");
  EXPECT_NE(fleet[0].read_file("/home/alice/.ssh/authorized_keys").find(KEY), std::string::npos);
  // A wrong password is still one refused attempt.
  EXPECT_EQ(scan_failure(fleet[0], "deploy", "wrong"), "sudo password rejected");
  // sudo's own complaint, not the banner, names the failure.
  const std::string refused = key_failure(fleet[0], "plain", "pw");
  EXPECT_NE(refused.find("plain is not in the sudoers file"), std::string::npos) << refused;
  const std::string summary = scan_failure(fleet[0], "plain", "pw");
  EXPECT_EQ(summary.find(BANNER), std::string::npos) << summary;
  EXPECT_NE(summary.find("not in the sudoers file"), std::string::npos) << summary;
  // A script's own error as well.
  fleet[0].run("userdel alice");
  EXPECT_EQ(key_failure(fleet[0], "root"), "no such user: alice");
}

TEST_F(FleetFailureTexts, ASessionThatEndsRightAfterLoginSaysSo) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  fleet[0].add_account({.name = "locked", .login = true, .sudo = true, .password = "pw"});
  fleet[0].run("usermod -s /usr/sbin/nologin locked");
  fleet[0].add_account(
      {.name = "forced", .authorized_keys = {"command=\"true\" " + Fleet::client_public_key()}});
  const std::string nologin =
      "session closed right after login: This account is currently not available.";
  EXPECT_EQ(key_failure(fleet[0], "locked"), nologin);
  EXPECT_EQ(key_failure(fleet[0], "locked", "pw"), nologin);
  EXPECT_EQ(scan_failure(fleet[0], "locked"), nologin);
  EXPECT_EQ(key_failure(fleet[0], "forced"), "session closed right after login");
  EXPECT_EQ(key_failure(fleet[0], "forced", "pw"), "session closed right after login");
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), "");
}

}  // namespace
}  // namespace tarnwick::fleet
