#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "executor/ssh.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"

namespace tarnwick::fleet {
namespace {

using executor::RemoteCommand;

class FleetHarness : public FleetTest {};

TEST_F(FleetHarness, ServersAreIsolatedCopiesOfThisMachine) {
  Fleet fleet(2);
  EXPECT_EQ(fleet[0].address(), "127.0.0.10");
  EXPECT_EQ(fleet[1].address(), "127.0.0.11");
  auto out =
      executor::run_remote(RemoteCommand{fleet[1].address(), "root", false, std::nullopt,
                                         "hostname; echo $$; ls /proc | grep -c '^[0-9]'\n"});
  ASSERT_TRUE(out) << out.error().chain();
  // Only ssh's notice about the new host key.
  EXPECT_EQ(executor::failure_summary(out->err), "unknown failure") << out->err;
  EXPECT_TRUE(out->out.starts_with("fleet11\n")) << out->out;

  // An account made inside one server exists only there.
  fleet[0].add_account({.name = "alice"});
  EXPECT_NE(fleet[0].run("getent passwd alice"), "");
  EXPECT_EQ(fleet[1].run("getent passwd alice || true"), "");
  EXPECT_FALSE(std::filesystem::exists("/home/alice"));

  // The stand-ins record instead of acting.
  EXPECT_EQ(fleet[0].run("systemctl reboot && reboot && shutdown -r now && echo survived"),
            "survived\n");
  EXPECT_EQ(fleet[0].recorded_calls(),
            (std::vector<std::string>{"systemctl reboot", "reboot ", "shutdown -r now"}));
  EXPECT_TRUE(fleet[1].recorded_calls().empty());
}

// A script meant for a server never runs where that server's mark is missing, as it is in the
// machine's own root before the server has entered its copy.
TEST_F(FleetHarness, ScriptsRunOnlyInsideTheirServer) {
  Fleet fleet(1);
  EXPECT_EQ(fleet[0].run("cat /etc/fleet-server"), "127.0.0.10\n");
  EXPECT_FALSE(std::filesystem::exists("/etc/fleet-server"));
  fleet[0].run("rm /etc/fleet-server");
  try {
    fleet[0].run("touch /tmp/ran");
    ADD_FAILURE() << "the script ran without the mark";
  } catch (const std::runtime_error& refused) {
    EXPECT_NE(std::string(refused.what()).find("not inside fleet server 127.0.0.10"),
              std::string::npos)
        << refused.what();
  }
}

}  // namespace
}  // namespace tarnwick::fleet
