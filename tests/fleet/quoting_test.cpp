/*
 * Checks that account names and key lines full of shell syntax go through the generated remote
 * scripts as plain data. Accounts are written straight into a harness server's /etc/passwd, then
 * each name goes through add_key_script, scan_script and remove_key_script run as root, and the
 * file contents, ownership and parsed scan output are compared with the exact input. Names the
 * server's tools refuse go through the job functions, whose failure texts must carry them back.
 * The run ends by requiring that no file named with "pwned" exists in /, /tmp, /root or /home,
 * which is what any fragment run as a command would create.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"

namespace tarnwick::fleet {
namespace {

using namespace executor;

// Each would leave a file under /tmp if any part of it ran as a command.
const std::vector<std::string> HOSTILE_NAMES = {
    "o'brien",
    "two words",
    "$(touch /tmp/pwned-dollar)",
    "`touch /tmp/pwned-tick`",
    "semi;touch /tmp/pwned-semi",
    "\"dq\" \\back",
    "'$(touch /tmp/pwned-quoted)'",
    "''\\''",
};

// The key body appears inside HOSTILE_KEY_LINE and is also the text remove_key_script matches on,
// so removal must drop every line that holds it.
constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIQuoting";

// A comment full of shell syntax, and a newline that makes the value two lines of the file.
const std::string HOSTILE_KEY_LINE =
    std::string("ssh-ed25519 ") + BODY +
    " c'o\"m $(touch /tmp/pwned-key) `touch /tmp/pwned-key2`; touch /tmp/pwned-key3 \\ end\n"
    "second $(touch /tmp/pwned-line2) line";

// Accounts whose names useradd would refuse, written straight into the user database.
void add_raw_account(const Server& server, int uid, const std::string& name) {
  // The uid and name reach this script as $1 and $2 rather than as part of its text. set -eu ends
  // it on a failing command. The home is built from the uid, /home/q3000 for the first name,
  // because the names cannot serve as paths.
  server.run(R"sh(set -eu
uid=$1 name=$2 home=/home/q$1
printf '%s:x:%s:%s::%s:/bin/bash\n' "$name" "$uid" "$uid" "$home" >> /etc/passwd
install -d -o "$uid" -g "$uid" -m 755 "$home"
)sh",
             {std::to_string(uid), name});
}

// On a transport failure this records a test failure and returns empty output, so the caller's
// comparisons fail instead of reading a missing value. When err is given, it receives stderr for
// the failure message.
std::string run_as_root(const Server& server, const std::string& script,
                        std::string* err = nullptr) {
  auto out = run_remote(command_for(server, script));
  EXPECT_TRUE(out) << out.error().chain();
  if (!out) return {};
  if (err != nullptr) *err = out->err;
  return out->out;
}

class FleetQuoting : public FleetTest {};

TEST_F(FleetQuoting, ParametersReachBashUnchangedAndRunNothing) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  // Each name gets its own uid, 3000 plus its index, and the later loops rebuild the home path
  // from that same index.
  for (std::size_t i = 0; i < HOSTILE_NAMES.size(); ++i) {
    add_raw_account(server, static_cast<int>(3000 + i), HOSTILE_NAMES[i]);
  }

  for (std::size_t i = 0; i < HOSTILE_NAMES.size(); ++i) {
    const std::string& name = HOSTILE_NAMES[i];
    const std::string home = "/home/q" + std::to_string(3000 + i);
    std::string err;
    // The marker line must echo the name byte for byte, and the file must hold the whole value,
    // both of its lines, plus a final newline.
    EXPECT_EQ(run_as_root(server, add_key_script(name, HOSTILE_KEY_LINE), &err),
              "TARNWICK_OK action=add account=" + name + "\n")
        << err;
    EXPECT_EQ(server.read_file(home + "/.ssh/authorized_keys"), HOSTILE_KEY_LINE + "\n") << name;
    // The file must belong to the account's uid, so the script created it for the account and not
    // for root.
    EXPECT_EQ(server.run("stat -c %u \"$1\"", {home + "/.ssh/authorized_keys"}),
              std::to_string(3000 + i) + "\n");
  }

  // A light scan reports every account; each name must appear, with only the value's first line
  // counted as a key.
  const ScanReport report = parse_scan_output(run_as_root(server, scan_script(false)));
  for (const std::string& name : HOSTILE_NAMES) {
    bool found = false;
    for (const ReportedUser& user : report.users) {
      if (user.name != name) continue;
      found = true;
      // The value's second line is in the file but is no key line.
      EXPECT_EQ(user.key_lines,
                (std::vector<std::string>{
                    std::string("ssh-ed25519 ") + BODY +
                    " c'o\"m $(touch /tmp/pwned-key) `touch /tmp/pwned-key2`; touch "
                    "/tmp/pwned-key3 \\ end"}));
    }
    EXPECT_TRUE(found) << name;
  }

  for (std::size_t i = 0; i < HOSTILE_NAMES.size(); ++i) {
    EXPECT_EQ(run_as_root(server, remove_key_script(HOSTILE_NAMES[i], BODY)),
              "TARNWICK_OK action=remove account=" + HOSTILE_NAMES[i] + "\n");
    // Every line holding the body goes; the other line of the value stays.
    EXPECT_EQ(server.read_file("/home/q" + std::to_string(3000 + i) + "/.ssh/authorized_keys"),
              "second $(touch /tmp/pwned-line2) line\n");
  }

  // Names that reach tools which refuse them are reported back unchanged.
  const std::string newline_name = "acct\nline $(touch /tmp/pwned-newline)";
  // A name with a newline is expected to fail with a message that holds only the text before the
  // newline.
  const JobEvent key_event = run_key_job({{1, server.address(), "root", {}},
                                          add_key_script(newline_name, HOSTILE_KEY_LINE),
                                          newline_name,
                                          BODY,
                                          true,
                                          {}});
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(key_event));
  EXPECT_EQ(std::get<KeyFailed>(key_event).message, "no such user: acct");
  const ActionDone group =
      run_action_job({{1, server.address(), "root", {}},
                      group_script("o'brien", "grp $(touch /tmp/pwned-grp)", true),
                      std::string(GROUP_OK_MARKER),
                      {}});
  EXPECT_FALSE(group.ok);
  // The refused group name must appear in the error wrapped in single quotes.
  EXPECT_NE(group.error.value_or("").find("'grp $(touch /tmp/pwned-grp)'"), std::string::npos)
      << group.error.value_or("");
  const ActionDone create = run_action_job({{1, server.address(), "root", {}},
                                            create_account_script(newline_name, HOSTILE_KEY_LINE),
                                            std::string(OK_MARKER),
                                            {}});
  EXPECT_FALSE(create.ok);
  const ActionDone removal = run_action_job({{1, server.address(), "root", {}},
                                             delete_account_script("$(touch /tmp/pwned-del)"),
                                             std::string(OK_MARKER),
                                             {}});
  // The run itself succeeds: the script prints the marker with refused=no_such_user, and
  // parse_userdel_refusal turns that into "no such account".
  ASSERT_TRUE(removal.ok) << removal.error.value_or("");
  EXPECT_EQ(parse_userdel_refusal(removal.out), "no such account");
  EXPECT_EQ(removal.out,
            "TARNWICK_OK action=userdel account=$(touch /tmp/pwned-del) refused=no_such_user\n");

  // "|| true" keeps the exit status at zero when grep finds nothing, so empty output means no
  // marker file exists.
  EXPECT_EQ(server.run("ls -A / /tmp /root /home | grep pwned || true"), "");
}

}  // namespace
}  // namespace tarnwick::fleet
