// Keys and accounts changed from the matrix, on real servers: the files are read back on the
// servers, never taken from the store. The application runs in this process, driven by keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/event_loop.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "fleet/matrix_fixture.hpp"
#include "model/state.hpp"
#include "store/queries.hpp"
#include "support/children.hpp"

namespace tarnwick::fleet {
namespace {

using namespace std::chrono_literals;

constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeyForTheMatrixTests00000000000000";
constexpr const char* LINE =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeyForTheMatrixTests00000000000000 ops@laptop";
constexpr const char* OTHER = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQOther other@host";

// Two more keys, for the order their lines take in a file.
constexpr const char* BODY_TWO = "AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeySecondKeyInOrders00000000000000";
constexpr const char* LINE_TWO =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeySecondKeyInOrders00000000000000 two@laptop";
constexpr const char* BODY_THREE =
    "AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeyThirdKeyInOrders000000000000000";
constexpr const char* LINE_THREE =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeyThirdKeyInOrders000000000000000 three@laptop";

class MatrixOnFleet : public MatrixFixture {
 protected:
  // One tab "ops" of the fleet's servers, one keyring key, the vault open and the key worker
  // running.
  void open(const Fleet& fleet, const std::string& login_user = "root", bool sudo = false) {
    open_app();
    add_tab(fleet, "ops", login_user, sudo);
    ASSERT_TRUE(store::insert_key(app_->store, "ops::laptop", "ssh-ed25519", BODY, "ops@laptop"));
    start();
  }
  void activate(const std::string& key_name) {
    for (std::size_t i = 0; i < state().keyring.size(); ++i) {
      if (state().keyring[i].name == key_name) {
        state().active_key = i;
        return;
      }
    }
    FAIL() << key_name << " is not in the keyring";
  }
  // Every status text shown while the key jobs run, in order, until none is queued or running.
  std::vector<std::string> settle_key_jobs() {
    std::vector<std::string> shown;
    settle([&] {
      if (shown.empty() || shown.back() != state().status) shown.push_back(state().status);
      return app_->jobs.key_jobs_pending() == 0 && state().busy_servers.empty();
    });
    if (shown.back() != state().status) shown.push_back(state().status);
    return shown;
  }
  bool cell(std::size_t server, const std::string& account) {
    const store::Server* s = state().tab_server(ids_.at(server));
    for (const store::User& user : s->users) {
      if (user.name == account) return store::has_body(user, BODY);
    }
    return false;
  }
};

TEST_F(MatrixOnFleet, SpaceAddsThenRemovesTheKeyAndTheCellFollowsTheServer) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  fleet[0].add_account({.name = "bob", .authorized_keys = {OTHER}});
  open(fleet);
  scan();
  const std::string bob_before = fleet[0].read_file("/home/bob/.ssh/authorized_keys");

  select(0, "alice");
  press(U' ');
  EXPECT_EQ(state().status, "Adding key…");
  EXPECT_FALSE(cell(0, "alice")) << "not before the server has it";
  settle([&] { return state().busy_servers.empty(); });
  EXPECT_EQ(state().status, "added to alice");
  EXPECT_TRUE(cell(0, "alice"));
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), std::string(LINE) + "\n");

  press(U' ');
  EXPECT_EQ(state().status, "Removing key…");
  settle([&] { return state().busy_servers.empty(); });
  EXPECT_EQ(state().status, "removed from alice");
  EXPECT_FALSE(cell(0, "alice"));
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), "");
  EXPECT_EQ(fleet[0].read_file("/home/bob/.ssh/authorized_keys"), bob_before);
}

TEST_F(MatrixOnFleet, AKeyForRootWritesTheLoginPolicyDropIn) {
  Fleet fleet(1);
  open(fleet);
  scan();
  select(0, "root");
  press(U' ');
  settle([&] { return state().busy_servers.empty(); });
  EXPECT_EQ(state().status, "added to root");
  EXPECT_NE(fleet[0].read_file("/root/.ssh/authorized_keys").find(LINE), std::string::npos);
  EXPECT_TRUE(fleet[0].exists("/etc/ssh/sshd_config.d/00-tarnwick.conf"));
}

TEST_F(MatrixOnFleet, AWrongSudoPasswordChangesNoFile) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "deploy", .login = true, .sudo = true, .password = "right"});
  fleet[0].add_account({.name = "alice", .authorized_keys = {OTHER}});
  open(fleet, "deploy", true);
  sudo_password(0, "right");
  scan();
  sudo_password(0, "wrong");
  const std::string before = fleet[0].read_file("/home/alice/.ssh/authorized_keys");
  select(0, "alice");
  press(U' ');
  settle([&] { return state().busy_servers.empty(); });
  EXPECT_EQ(state().status, "Sudo password rejected — fix it with p.");
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), before);
  EXPECT_FALSE(cell(0, "alice"));
}

TEST_F(MatrixOnFleet, KeyLinesWithOptionsAndWithoutAFinalNewline) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  fleet[0].add_account({.name = "carol"});
  const std::string restricted = std::string("from=\"10.0.0.0/8\",command=\"echo hi\" ") + LINE;
  fleet[0].write_file("/home/alice/.ssh/authorized_keys",
                      std::string(OTHER) + "\n" + restricted + "\n", "600");
  fleet[0].run("chown -R alice: /home/alice/.ssh");
  fleet[0].write_file("/home/carol/.ssh/authorized_keys", OTHER, "600");  // no final newline
  fleet[0].run("chown -R carol: /home/carol/.ssh");
  open(fleet);
  scan();

  EXPECT_TRUE(cell(0, "alice")) << "the restricted line holds the key";
  select(0, "alice");
  press(U' ');
  EXPECT_EQ(state().status, "Removing key…");
  settle([&] { return state().busy_servers.empty(); });
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), std::string(OTHER) + "\n");

  select(0, "carol");
  press(U' ');
  settle([&] { return state().busy_servers.empty(); });
  EXPECT_EQ(state().status, "added to carol");
  EXPECT_EQ(fleet[0].read_file("/home/carol/.ssh/authorized_keys"),
            std::string(OTHER) + "\n" + LINE + "\n");
  scan();
  EXPECT_TRUE(cell(0, "carol")) << "the server really has it on a line of its own";
}

TEST_F(MatrixOnFleet, FillDownAsksThenChangesExactlyTheTargets) {
  Fleet fleet(5);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].add_account({.name = "deploy", .login = true, .sudo = true, .password = "pw"});
    fleet[i].add_account({.name = "alice"});
  }
  open(fleet, "deploy", true);
  for (std::size_t i = 0; i < fleet.size(); ++i) sudo_password(i, "pw");
  scan();
  // Two servers whose stored password cannot be opened any more: active, yet skipped.
  for (std::size_t i : {3u, 4u}) {
    ASSERT_TRUE(store::set_server_sudo_password(app_->store, ids_[i], store::Blob(48, 9)));
  }
  app::reload(*app_);
  state().filter = fleet[0].hostname();  // hidden servers are filled too
  model::rebuild_rows(state());
  select(0, "alice");
  press(U'A');
  ASSERT_EQ(state().mode, model::Mode::FillDown);
  EXPECT_EQ(state().fill_plan()->question, "Add 'ops::laptop' to alice on 5 server(s)?");
  press(U'y');
  EXPECT_EQ(state().status, "Adding on 3 server(s)… (2 skipped: no sudo password)");
  settle([&] { return state().busy_servers.empty(); });
  EXPECT_EQ(state().status, "Fill-down: 3 ok");
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_EQ(fleet[i].exists("/home/alice/.ssh/authorized_keys") &&
                  !fleet[i].read_file("/home/alice/.ssh/authorized_keys").empty(),
              i < 3)
        << "server " << i;
  }
}

// A key that only authorized_keys2 holds is shown, and a fill-down removal takes it from there.
TEST_F(MatrixOnFleet, FillDownRemovalReachesAuthorizedKeys2) {
  Fleet fleet(2);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].add_account({.name = "alice", .authorized_keys = {OTHER}});
    fleet[i].write_file("/home/alice/.ssh/authorized_keys2", std::string(LINE) + "\n", "600");
    fleet[i].run("chown alice: /home/alice/.ssh/authorized_keys2");
  }
  open(fleet);
  scan();
  for (std::size_t i = 0; i < fleet.size(); ++i) EXPECT_TRUE(cell(i, "alice")) << "server " << i;
  select(0, "alice");
  press(U'A');
  ASSERT_EQ(state().mode, model::Mode::FillDown);
  EXPECT_EQ(state().fill_plan()->question, "Remove 'ops::laptop' from alice on 2 server(s)?");
  press(U'y');
  settle([&] { return state().busy_servers.empty(); });
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_FALSE(cell(i, "alice")) << "server " << i;
    EXPECT_EQ(fleet[i].read_file("/home/alice/.ssh/authorized_keys2"), "") << "server " << i;
    EXPECT_EQ(fleet[i].read_file("/home/alice/.ssh/authorized_keys"), std::string(OTHER) + "\n")
        << "server " << i;
  }
  scan();
  for (std::size_t i = 0; i < fleet.size(); ++i) EXPECT_FALSE(cell(i, "alice")) << "server " << i;
}

TEST_F(MatrixOnFleet, AccountsAreCreatedAndDeletedWithTheirGuards) {
  Fleet fleet(2);
  open(fleet);
  scan();
  state().cursor = 0;
  press(U'E');
  ASSERT_EQ(state().mode, model::Mode::NewAccount);
  submit(U"web-1");
  EXPECT_EQ(state().status, "Creating web-1 with key ops::laptop on 2 server(s)…");
  settle([&] { return app_->action_tallies.empty(); });
  EXPECT_EQ(state().status, "Account create: 2 ok. Refreshing…");
  settle_jobs();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_TRUE(cell(i, "web-1")) << "server " << i;
    EXPECT_EQ(fleet[i].read_file("/home/web-1/.ssh/authorized_keys"), std::string(LINE) + "\n");
  }

  // root and the tab's login user are refused before any prompt.
  select(0, "root");
  press(U'x');
  EXPECT_EQ(state().status, "root is the login user for this tab — not deletable.");
  EXPECT_FALSE(state().mode);

  // Keys present: refused by the server. Without them: deleted, home and all.
  select(0, "web-1");
  press(U'X');
  submit(U"  web-1 ");
  settle([&] { return app_->action_tallies.empty(); });
  EXPECT_EQ(state().status,
            "Account delete: 0 ok, 2 refused (still has authorized keys). Refreshing…");
  settle_jobs();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].run("rm /home/web-1/.ssh/authorized_keys");
  }
  select(0, "web-1");
  press(U'X');
  submit(U"web-1");
  settle([&] { return app_->action_tallies.empty(); });
  EXPECT_EQ(state().status, "Account delete: 2 ok. Refreshing…");
  settle_jobs();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_FALSE(fleet[i].exists("/home/web-1")) << "server " << i;
    EXPECT_EQ(fleet[i].run("getent passwd web-1 || true"), "");
  }
}

TEST_F(MatrixOnFleet, EveryRefusalOfAServerShowsItsText) {
  Fleet fleet(1);
  for (const char* name : {"gone", "lowuid", "shared", "foreign", "keyed", "busy", "mounted"}) {
    fleet[0].add_account({.name = name});
  }
  fleet[0].write_file("/home/keyed/.ssh/authorized_keys", OTHER, "600");
  open(fleet);
  scan();
  // The server changes behind the scan's back.
  fleet[0].run("userdel gone");
  fleet[0].run("usermod -u 500 lowuid");
  fleet[0].run("usermod -d /home shared");
  fleet[0].run("chown root /home/foreign");
  fleet[0].run("setsid runuser -u busy -- sleep 300 </dev/null >/dev/null 2>&1 &");
  fleet[0].run(
      "mkdir -p /srv/data /home/mounted/data && mount --bind /srv/data /home/mounted/data");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"gone", "no such account"},
      {"lowuid", "system account (uid below 1000)"},
      {"shared", "home directory is a shared path"},
      {"foreign", "home directory belongs to someone else"},
      {"keyed", "still has authorized keys"},
      {"busy", "processes still running"},
      {"mounted", "home directory holds a mount point"},
  };
  for (const auto& [account, text] : cases) {
    select(0, account);
    press(U'x');
    ASSERT_EQ(state().mode, model::Mode::DeleteAccount) << state().status;
    submit(std::u32string(account.begin(), account.end()));
    settle([&] { return app_->action_tallies.empty(); });
    EXPECT_EQ(state().status, "Account delete: 0 ok, 1 refused (" + text + "). Refreshing…");
    settle_jobs();
  }
  fleet[0].run("pkill -u busy || true");
}

// One key job at a time (TARNWICK_PARALLEL=1): a key change queued behind a slow one, for a
// server deleted before it starts, is cancelled, and the server's file is never touched.
TEST_F(MatrixOnFleet, AKeyChangeForADeletedServerNeverReachesIt) {
  Fleet fleet(2);
  fleet[0].add_account({.name = "alice"});
  fleet[1].add_account({.name = "alice", .authorized_keys = {OTHER}});
  open(fleet);
  app_->jobs.set_workers(1);
  scan();
  // Every session on the first server now takes a few seconds to start.
  fleet[0].run("sed -i '1i sleep 3' /root/.bashrc");
  const std::string before = fleet[1].read_file("/home/alice/.ssh/authorized_keys");

  select(0, "alice");
  press(U' ');
  select(1, "alice");
  press(U' ');
  ASSERT_EQ(app_->jobs.key_jobs_pending(), 2u);
  select(1, "alice");
  press(U'd');
  ASSERT_EQ(state().mode, model::Mode::DeleteServer);
  press(U'y');
  EXPECT_EQ(state().status, "Server deleted; 1 queued key change cancelled.");
  settle([&] { return app_->jobs.key_jobs_pending() == 0; });
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), std::string(LINE) + "\n")
      << "the change already running went on";
  EXPECT_EQ(fleet[1].read_file("/home/alice/.ssh/authorized_keys"), before);
}

// Key jobs of other servers run beside a slow one: the deleted server's queued change is
// cancelled and never reaches it, the one running there goes on, and the other server's change
// is made meanwhile.
TEST_F(MatrixOnFleet, ADeletedServersQueuedKeyChangesNeverRunWhileOthersGoOn) {
  Fleet fleet(2);
  fleet[0].add_account({.name = "alice"});
  fleet[1].add_account({.name = "alice"});
  fleet[1].add_account({.name = "carol", .authorized_keys = {OTHER}});
  open(fleet);
  scan();
  fleet[1].run("sed -i '1i sleep 3' /root/.bashrc");
  const std::string carol_before = fleet[1].read_file("/home/carol/.ssh/authorized_keys");

  select(1, "alice");
  press(U' ');
  select(1, "carol");
  press(U' ');  // queued behind alice's on the same server
  select(0, "alice");
  press(U' ');
  // Made while the slow server's change still runs; its job ends a moment after the file is
  // written, so wait for both.
  settle([&] {
    return fleet[0].read_file("/home/alice/.ssh/authorized_keys") == std::string(LINE) + "\n" &&
           app_->jobs.key_jobs_pending() <= 2u;
  });
  EXPECT_EQ(app_->jobs.key_jobs_pending(), 2u);
  select(1, "alice");
  press(U'd');
  ASSERT_EQ(state().mode, model::Mode::DeleteServer);
  press(U'y');
  EXPECT_EQ(state().status, "Server deleted; 1 queued key change cancelled.");
  settle([&] { return app_->jobs.key_jobs_pending() == 0; });
  app::drain_events(*app_);
  EXPECT_EQ(fleet[1].read_file("/home/alice/.ssh/authorized_keys"), std::string(LINE) + "\n")
      << "the change already running went on";
  EXPECT_EQ(fleet[1].read_file("/home/carol/.ssh/authorized_keys"), carol_before);
  EXPECT_EQ(state().fleet_server(ids_[1]), nullptr);
  EXPECT_TRUE(state().busy_servers.empty());
}

// A fill-down over five servers runs their changes side by side; two more changes for one of
// them, queued meanwhile, wait for its fill-down change and keep their own order: the file on
// the server lists the three keys as queued. One line sums the fill-down up after its last
// result.
TEST_F(MatrixOnFleet, FillDownRunsServersSideBySideAndKeepsEachServersOrder) {
  Fleet fleet(5);
  for (std::size_t i = 0; i < fleet.size(); ++i) fleet[i].add_account({.name = "alice"});
  open(fleet);
  ASSERT_TRUE(store::insert_key(app_->store, "ops::two", "ssh-ed25519", BODY_TWO, "two@laptop"));
  ASSERT_TRUE(
      store::insert_key(app_->store, "ops::three", "ssh-ed25519", BODY_THREE, "three@laptop"));
  app::reload(*app_);
  scan();
  // The third server's sessions start slowly: its fill-down change ends last.
  fleet[2].run("sed -i '1i sleep 2' /root/.bashrc");

  activate("ops::laptop");
  select(0, "alice");
  press(U'A');
  ASSERT_EQ(state().mode, model::Mode::FillDown);
  press(U'y');
  EXPECT_EQ(state().status, "Adding on 5 server(s)…");
  select(2, "alice");
  activate("ops::two");
  press(U' ');
  activate("ops::three");
  press(U' ');
  const std::vector<std::string> shown = settle_key_jobs();

  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_TRUE(cell(i, "alice")) << "server " << i;
    EXPECT_EQ(fleet[i].read_file("/home/alice/.ssh/authorized_keys"),
              i == 2 ? std::string(LINE) + "\n" + LINE_TWO + "\n" + LINE_THREE + "\n"
                     : std::string(LINE) + "\n")
        << "server " << i;
  }
  const auto summary = std::find(shown.begin(), shown.end(), "Fill-down: 5 ok");
  ASSERT_NE(summary, shown.end()) << ::testing::PrintToString(shown);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Fill-down: 5 ok"), 1);
  EXPECT_EQ(shown.back(), "added to alice") << "the later changes' results come after it";
  EXPECT_TRUE(app_->fill_tallies.empty());
}

// Failed changes are counted in the summary; a failure's own text stays in the message log.
TEST_F(MatrixOnFleet, FillDownSummaryCountsTheFailures) {
  Fleet fleet(3);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].add_account({.name = "deploy", .login = true, .sudo = true, .password = "pw"});
    fleet[i].add_account({.name = "alice"});
  }
  open(fleet, "deploy", true);
  for (std::size_t i = 0; i < fleet.size(); ++i) sudo_password(i, "pw");
  scan();
  sudo_password(1, "wrong");
  select(0, "alice");
  press(U'A');
  ASSERT_EQ(state().mode, model::Mode::FillDown);
  press(U'y');
  const std::vector<std::string> shown = settle_key_jobs();
  EXPECT_EQ(state().status, "Fill-down: 2 ok, 1 failed (see the list)")
      << ::testing::PrintToString(shown);
  EXPECT_FALSE(cell(1, "alice"));
  EXPECT_FALSE(fleet[1].exists("/home/alice/.ssh/authorized_keys") &&
               !fleet[1].read_file("/home/alice/.ssh/authorized_keys").empty());
}

// Quitting while a fill-down runs: the question counts the changes queued and running, and
// once the program is on its way out no ssh of ours is left.
TEST_F(MatrixOnFleet, QuittingDuringAFillDownLeavesNoSshChild) {
  Fleet fleet(3);
  for (std::size_t i = 0; i < fleet.size(); ++i) fleet[i].add_account({.name = "alice"});
  open(fleet);
  scan();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].run("sed -i '1i sleep 30' /root/.bashrc");
  }
  const std::size_t before = tarnwick::testing::children_named("ssh");
  select(0, "alice");
  press(U'A');
  press(U'y');
  select(0, "alice");
  activate("ops::laptop");
  press(U' ');  // a second change for the first server, queued behind its fill-down change
  EXPECT_EQ(app_->jobs.key_jobs_pending(), 4u);
  // The three servers' changes run at once.
  settle([&] { return tarnwick::testing::children_named("ssh") >= before + 3; });
  press(U'q');
  ASSERT_EQ(state().mode, model::Mode::ConfirmQuit);
  EXPECT_EQ(state().key_changes_running, 4u);
  press(U'y');
  EXPECT_TRUE(state().quit);
  const auto stopping = std::chrono::steady_clock::now();
  app_->jobs.stop_all();  // what the program does on its way out
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s) << "not waiting for the sleeps";
  EXPECT_EQ(app_->jobs.key_jobs_pending(), 0u);
  EXPECT_EQ(tarnwick::testing::children_named("ssh"), before);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_FALSE(fleet[i].exists("/home/alice/.ssh/authorized_keys") &&
                 !fleet[i].read_file("/home/alice/.ssh/authorized_keys").empty())
        << "server " << i;
  }
}

TEST_F(MatrixOnFleet, GroupsAreJoinedAndLeft) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  fleet[0].run("groupadd -f docker");
  open(fleet);
  scan();
  select(0, "alice");
  press(U'o');
  submit(U"docker");
  settle([&] { return app_->action_tallies.empty(); });
  EXPECT_EQ(state().status, "Group change: 1 ok.");
  EXPECT_NE(fleet[0].run("id -nG alice").find("docker"), std::string::npos);

  press(U'o');
  submit(U"-docker");
  settle([&] { return app_->action_tallies.empty(); });
  EXPECT_EQ(state().status, "Group change: 1 ok.");
  EXPECT_EQ(fleet[0].run("id -nG alice").find("docker"), std::string::npos);

  press(U'o');
  submit(U"++docker");  // leading plus signs only mean "add"
  settle([&] { return app_->action_tallies.empty(); });
  EXPECT_EQ(state().status, "Group change: 1 ok.");
  EXPECT_NE(fleet[0].run("id -nG alice").find("docker"), std::string::npos);

  press(U'o');
  submit(U"no-such-group");
  settle([&] { return app_->action_tallies.empty(); });
  EXPECT_EQ(state().status, "Group change: 0 ok, 1 failed.");
  const store::Server* server = state().tab_server(ids_[0]);
  ASSERT_TRUE(server->scan_error.has_value());
  EXPECT_NE(server->scan_error->find("no-such-group"), std::string::npos) << *server->scan_error;

  press(U'o');
  submit(U"-");
  EXPECT_EQ(state().status, "No group given.");
}

}  // namespace
}  // namespace tarnwick::fleet
