// The audit log of changes made from the matrix on real servers: each change leaves the line
// written before it was queued and the line of its outcome, read back from the file.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "audit/entry.hpp"
#include "audit/log_file.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "fleet/matrix_fixture.hpp"
#include "store/key_parts.hpp"
#include "store/queries.hpp"
#include "update/update.hpp"

namespace tarnwick::fleet {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The key body shared by every test; the log may carry only its SHA-256 fingerprint, and the first
// test searches the whole log text to check that the body itself never appears.
constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIAuditKeyForTheAuditLogTests000000000000";
constexpr const char* KEY_NAME = "ops::laptop";

class AuditOnFleet : public MatrixFixture {
 protected:
  // One tab "ops" of the fleet's servers, one keyring key, the log in the test's folder.
  void open(const Fleet& fleet, const std::string& login_user = "root", bool sudo = false) {
    open_app();
    // The log is attached after open_app() has created app_ and before start(), so every change
    // made from the matrix afterwards writes its lines under log_dir().
    app_->audit_log = audit::Log(log_dir());
    add_tab(fleet, "ops", login_user, sudo);
    // This keyring entry is the key that space adds or removes, and whose name and fingerprint the
    // key-add and account-create lines carry.
    ASSERT_TRUE(store::insert_key(app_->store, KEY_NAME, "ssh-ed25519", BODY, "ops@laptop"));
    start();
  }
  fs::path log_dir() const { return dir_.path() / "state" / "tarnwick"; }
  fs::path log_file() const { return log_dir() / "audit.log"; }
  // Every line of the log, parsed; a line that does not parse fails the test.
  std::vector<audit::Entry> entries() const {
    std::vector<audit::Entry> parsed;
    const std::string text = tarnwick::testing::read_file(log_file());
    // An empty file gives no entries, which is how the log reads after a scan alone.
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "every line ends";
      // The length end - start stops before the line feed, so each parsed line holds no line feed.
      const std::string line = text.substr(start, end - start);
      auto entry = audit::parse_entry_line(line);
      EXPECT_TRUE(entry) << line;
      if (entry) parsed.push_back(*entry);
      start = end + 1;
    }
    return parsed;
  }
  std::string log_text() const { return tarnwick::testing::read_file(log_file()); }

  // What every line says of who made the change on which server.
  void expect_made_here(const audit::Entry& entry, const Fleet& fleet, std::size_t server,
                        const std::string& login, bool sudo) const {
    // The expected user is the one this test process runs as, looked up by its effective uid.
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(entry.user, me->pw_name);
    EXPECT_EQ(entry.version, update::running_version());
    EXPECT_EQ(entry.tab, "ops");
    EXPECT_EQ(entry.server, fleet[server].hostname());
    EXPECT_EQ(entry.address, fleet[server].address());
    EXPECT_EQ(entry.login, login);
    EXPECT_EQ(entry.sudo, sudo);
    // Only the shape of the time is checked (20 characters, ending in Z), because the clock moves
    // while the test runs.
    EXPECT_EQ(entry.time.size(), 20u);
    EXPECT_EQ(entry.time.back(), 'Z');
  }
};

// Keeps only the permission bits, so a regular file with mode 0100600 gives 0600; a failed stat
// gives 0, which fails any mode expectation.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<unsigned>(info.st_mode & 0777);
}

TEST_F(AuditOnFleet, AKeyAddAndARemoveWithAWrongSudoPasswordEachLeaveTwoLines) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "deploy", .login = true, .sudo = true, .password = "right-pw"});
  fleet[0].add_account({.name = "alice"});
  // The tab logs in as deploy through sudo, so every line below must show login deploy and sudo
  // true.
  open(fleet, "deploy", true);
  sudo_password(0, "right-pw");
  scan();
  // A scan only reads the servers, so it leaves the log empty.
  EXPECT_EQ(log_text(), "") << "a scan changes nothing";

  select(0, "alice");
  press(U' ');
  EXPECT_EQ(state().status, "Adding key…");
  {
    // The log is read before settle_all lets the job run, which proves the Queued line is on disk
    // before the change reaches the server.
    const std::vector<audit::Entry> queued = entries();
    ASSERT_EQ(queued.size(), 1u) << "written before the change runs";
    EXPECT_EQ(queued[0].outcome, audit::Outcome::Queued);
  }
  settle_all();
  EXPECT_EQ(state().status, "added to alice");

  // With the wrong password, the remove job is turned down on the server and the key stays in
  // place; its outcome line is Rejected and carries the error text.
  sudo_password(0, "wrong-pw");
  select(0, "alice");
  press(U' ');
  EXPECT_EQ(state().status, "Removing key…");
  settle_all();
  EXPECT_EQ(state().status, "Sudo password rejected — fix it with p.");
  EXPECT_NE(fleet[0].read_file("/home/alice/.ssh/authorized_keys").find(BODY), std::string::npos);

  const std::vector<audit::Entry> lines = entries();
  // Each change leaves a Queued line and then an outcome line, in the order the changes were made.
  ASSERT_EQ(lines.size(), 4u) << log_text();
  const struct {
    const char* action;
    audit::Outcome outcome;
    std::optional<std::string> error;
  } expected[] = {
      {"key-add", audit::Outcome::Queued, std::nullopt},
      {"key-add", audit::Outcome::Ok, std::nullopt},
      {"key-remove", audit::Outcome::Queued, std::nullopt},
      {"key-remove", audit::Outcome::Rejected, "sudo password rejected"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    expect_made_here(lines[i], fleet, 0, "deploy", true);
    EXPECT_EQ(lines[i].action, expected[i].action);
    EXPECT_EQ(lines[i].outcome, expected[i].outcome);
    EXPECT_EQ(lines[i].error, expected[i].error);
    EXPECT_EQ(lines[i].account, "alice");
    EXPECT_EQ(lines[i].group, std::nullopt);
    EXPECT_EQ(lines[i].key, KEY_NAME);
    EXPECT_EQ(lines[i].fingerprint, store::sha256_fingerprint(BODY));
    ASSERT_TRUE(lines[i].fingerprint);
    EXPECT_TRUE(lines[i].fingerprint->starts_with("SHA256:"));
  }
  const std::string text = log_text();
  // No password, no key body, no key comment and not the word master may be written into the log.
  for (const char* secret : {"right-pw", "wrong-pw", "master", BODY, "ops@laptop"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Only the owner may read the log, and only the owner may enter its folder.
  EXPECT_EQ(mode_of(log_file()), 0600u);
  EXPECT_EQ(mode_of(log_dir()), 0700u);
}

TEST_F(AuditOnFleet, AnAccountCreatedThenDeletedLeavesItsLines) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "bob"});
  open(fleet);
  scan();
  state().cursor = 0;
  press(U'e');
  ASSERT_EQ(state().mode, model::Mode::NewAccount);
  // A new account gets the keyring key, which is why both create lines name it and carry its
  // fingerprint.
  submit(U"carol");
  settle_all();
  EXPECT_EQ(fleet[0].run("getent passwd carol | cut -d: -f1"), "carol\n");

  select(0, "carol");
  // x asks for a delete, and typing the account's name confirms it.
  press(U'x');
  submit(U"carol");
  settle_all();  // refused by the server: carol holds a key
  select(0, "bob");
  press(U'x');
  submit(U"bob");
  settle_all();
  EXPECT_EQ(fleet[0].run("getent passwd bob || true"), "");

  const std::vector<audit::Entry> lines = entries();
  // Carol's refused delete is Failed, not Rejected, and carries the server's refusal text; bob's
  // delete goes through.
  ASSERT_EQ(lines.size(), 6u) << log_text();
  const struct {
    const char* action;
    const char* account;
    bool key;
    audit::Outcome outcome;
    std::optional<std::string> error;
  } expected[] = {
      {"account-create", "carol", true, audit::Outcome::Queued, std::nullopt},
      {"account-create", "carol", true, audit::Outcome::Ok, std::nullopt},
      {"account-delete", "carol", false, audit::Outcome::Queued, std::nullopt},
      {"account-delete", "carol", false, audit::Outcome::Failed, "still has authorized keys"},
      {"account-delete", "bob", false, audit::Outcome::Queued, std::nullopt},
      {"account-delete", "bob", false, audit::Outcome::Ok, std::nullopt},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    expect_made_here(lines[i], fleet, 0, "root", false);
    EXPECT_EQ(lines[i].action, expected[i].action);
    EXPECT_EQ(lines[i].account, expected[i].account);
    EXPECT_EQ(lines[i].outcome, expected[i].outcome);
    EXPECT_EQ(lines[i].error, expected[i].error);
    // Only the create lines name a key; delete lines carry neither a key name nor a fingerprint.
    EXPECT_EQ(lines[i].key, expected[i].key ? std::optional<std::string>(KEY_NAME) : std::nullopt);
    EXPECT_EQ(lines[i].fingerprint,
              expected[i].key ? store::sha256_fingerprint(BODY) : std::nullopt);
  }
  EXPECT_EQ(log_text().find(BODY), std::string::npos) << "no key line";
}

TEST_F(AuditOnFleet, AnUnwritableLogRefusesEveryChangeAndTheServerIsUntouched) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  open(fleet);
  scan();
  // The state folder's place is taken by a file: not even root can make the log there.
  fs::create_directories(log_dir().parent_path());
  // A file written at log_dir() takes the place where the folder must be created.
  tarnwick::testing::write_file(log_dir(), "");
  // The server's home tree and account list are recorded now, to show after settle_all that
  // nothing changed.
  const std::string before = fingerprint(fleet[0], "/home");
  const std::string accounts = fleet[0].run("getent passwd | sort");

  select(0, "alice");
  press(U' ');
  EXPECT_TRUE(state().status.starts_with("Not done: the audit log cannot be written: "))
      << state().status;
  // No key job was queued, so the refusal came before any work reached the server.
  EXPECT_EQ(app_->jobs.key_jobs_pending(), 0u);
  EXPECT_TRUE(state().busy_servers.empty());

  state().cursor = 0;
  press(U'e');
  submit(U"carol");
  EXPECT_TRUE(state().status.starts_with("Not done: the audit log cannot be written: "))
      << state().status;
  // The account creation was also stopped before any action was counted.
  EXPECT_TRUE(app_->action_tallies.empty());
  EXPECT_TRUE(state().busy_servers.empty());

  // Running every pending job first means a change that slipped through would show in the
  // comparisons below.
  settle_all();
  EXPECT_EQ(fingerprint(fleet[0], "/home"), before);
  EXPECT_EQ(fleet[0].run("getent passwd | sort"), accounts);
}

}  // namespace
}  // namespace tarnwick::fleet
