// Deleting an account never deletes what is mounted into its home, nor what its home links to.
#include <gtest/gtest.h>

#include <string>

#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"

namespace tarnwick::fleet {
namespace {

class FleetAccountDelete : public FleetTest {
 protected:
  // The delete job's refusal text, "" when it deleted the account; a failed job fails the test.
  static std::string delete_account(const Server& server, const std::string& account) {
    const executor::ActionDone done = executor::run_action_job(
        {{1, server.address(), "root", {}}, executor::delete_account_script(account),
         std::string(executor::OK_MARKER), {}});
    EXPECT_TRUE(done.ok) << done.error.value_or("");
    return executor::parse_userdel_refusal(done.out).value_or("");
  }
  static bool has_account(const Server& server, const std::string& account) {
    return !server.run("getent passwd \"$1\" || true", {account}).empty();
  }
  // A folder outside every home with a file in it, owned by the account.
  static void data_folder(const Server& server, const std::string& path, const std::string& owner) {
    server.run(
        "set -eu; mkdir -p \"$1\"; echo \"data of $2\" > \"$1/report.txt\"; "
        "chown -R \"$2\": \"$1\"",
        {path, owner});
  }
};

TEST_F(FleetAccountDelete, AMountAtOrUnderTheHomeRefusesBeforeUserdel) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  for (const char* name : {"alice", "bob", "carol", "dave"}) server.add_account({.name = name});
  // A bind mount of the same file system inside the home: rm's --one-file-system misses it.
  data_folder(server, "/srv/shared", "alice");
  server.run("mkdir /home/alice/share && mount --bind /srv/shared /home/alice/share");
  // A home written with a trailing slash, a mount point whose name the mount table escapes.
  data_folder(server, "/srv/bob data", "bob");
  server.run(
      "usermod -d /home/bob/ bob && mkdir '/home/bob/my data' && "
      "mount --bind '/srv/bob data' '/home/bob/my data'");
  // A home that is a link, with a mount under where it leads.
  data_folder(server, "/srv/carol-data", "carol");
  server.run(
      "mv /home/carol /srv/carol-home && ln -s /srv/carol-home /home/carol && "
      "chown -h carol: /home/carol && mkdir /srv/carol-home/m && "
      "mount --bind /srv/carol-data /srv/carol-home/m");
  // The home itself a mount point.
  data_folder(server, "/srv/dave-home", "dave");
  server.run("mount --bind /srv/dave-home /home/dave");

  const std::string before = fingerprint(server, "/srv");
  for (const char* name : {"alice", "bob", "carol", "dave"}) {
    EXPECT_EQ(delete_account(server, name), "home directory holds a mount point") << name;
    EXPECT_TRUE(has_account(server, name)) << name << ": userdel must not have run";
  }
  EXPECT_EQ(fingerprint(server, "/srv"), before) << "the mounted data is whole";
  EXPECT_EQ(server.read_file("/home/alice/share/report.txt"), "data of alice\n");
  EXPECT_TRUE(server.exists("/home/bob/.ssh"));

  // Unmounted, the same account goes, home and all.
  server.run("umount /home/alice/share");
  EXPECT_EQ(delete_account(server, "alice"), "");
  EXPECT_FALSE(has_account(server, "alice"));
  EXPECT_FALSE(server.exists("/home/alice"));
  EXPECT_EQ(server.read_file("/srv/shared/report.txt"), "data of alice\n");
}

// A home given with a trailing slash is removed as the directory it names; one that is a link
// loses the link, never what it leads to, nor what links inside it lead to.
TEST_F(FleetAccountDelete, HomesWithTrailingSlashesAndLinks) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "erin"});
  server.add_account({.name = "frank"});
  data_folder(server, "/srv/outside", "root");
  server.run(
      "usermod -d /home/erin/ erin && ln -s /srv/outside /home/erin/elsewhere && "
      "echo mine > /home/erin/notes && chown -h erin: /home/erin/elsewhere /home/erin/notes");
  data_folder(server, "/srv/frank-home", "frank");
  server.run(
      "rm -rf /home/frank && ln -s /srv/frank-home /home/frank && "
      "chown -h frank: /home/frank && usermod -d /home/frank/ frank");
  const std::string before = fingerprint(server, "/srv/outside");

  EXPECT_EQ(delete_account(server, "erin"), "");
  EXPECT_FALSE(has_account(server, "erin"));
  EXPECT_FALSE(server.exists("/home/erin"));
  EXPECT_EQ(delete_account(server, "frank"), "");
  EXPECT_FALSE(has_account(server, "frank"));
  EXPECT_EQ(server.run("if [ -L /home/frank ] || [ -e /home/frank ]; then echo left; fi"), "");
  EXPECT_EQ(fingerprint(server, "/srv/outside"), before);
  EXPECT_EQ(server.read_file("/srv/frank-home/report.txt"), "data of frank\n");
}

// The keys that stop a delete are looked for as sshd would find them and read as the account:
// in authorized_keys2 too, and a key file that cannot be read whole stops it as well.
TEST_F(FleetAccountDelete, KeyFilesAreReadAsTheAccountBeforeUserdel) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGtlZXBzdGhlYWNjb3VudGFsaXZlMDEyMzQ1Njc4OWFi k\n";
  const struct {
    const char* name;
    const char* setup;  // run as root with $1 = the key line
    const char* refusal;
  } cases[] = {
      {"gina", "printf %s \"$1\" > /home/gina/.ssh/authorized_keys2", "still has authorized keys"},
      {"hank", "mkfifo /home/hank/pipe && ln -sf /home/hank/pipe /home/hank/.ssh/authorized_keys",
       "authorized keys could not be read"},
      {"ivy", "printf 'x\\0%s' \"$1\" > /home/ivy/.ssh/authorized_keys",
       "authorized keys could not be read"},
      {"jack", "printf '# old\\n\\n  # %s' \"$1\" > /home/jack/.ssh/authorized_keys", ""},
      // The key as the last line without its line feed.
      {"kim", "printf '# a\\n%s' \"${1%?}\" > /home/kim/.ssh/authorized_keys",
       "still has authorized keys"},
      // Over the reader's cap: a key could hide in it.
      {"lee",
       "{ head -c 3000000 /dev/zero | tr '\\0' '#'; printf '\\n%s' \"$1\"; } > "
       "/home/lee/.ssh/authorized_keys",
       "authorized keys could not be read"},
      // A link to root's own key file, which the account cannot read.
      {"mia", "ln -sf /root/.ssh/authorized_keys /home/mia/.ssh/authorized_keys",
       "authorized keys could not be read"},
  };
  for (const auto& c : cases) {
    server.add_account({.name = c.name});
    server.run(std::string("set -eu; mkdir -p /home/$2/.ssh; ") + c.setup +
                   "; chown -hR \"$2\": /home/$2/.ssh",
               {key, c.name});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(delete_account(server, c.name), c.refusal) << c.name;
    EXPECT_EQ(has_account(server, c.name), *c.refusal != '\0') << c.name;
  }
  EXPECT_EQ(server.run("pgrep -u hank || true"), "") << "no reader is left behind";
}

}  // namespace
}  // namespace tarnwick::fleet
