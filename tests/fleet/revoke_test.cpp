// R in the keys panel over three tabs of real servers: the key leaves exactly the accounts the
// question named, from every file sshd reads, and every other byte of those files stays. The
// application runs in this process, driven by keys; the files are read back on the servers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "fleet/matrix_fixture.hpp"
#include "model/state.hpp"
#include "store/queries.hpp"
#include "ui/dialogs.hpp"

namespace tarnwick::fleet {
namespace {

using namespace std::chrono_literals;

constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeyForTheRevokeTests000000000000000000";
constexpr const char* LINE =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFleetKeyForTheRevokeTests000000000000000000 me@laptop";
constexpr const char* OTHER = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQOther other@host";

// One key file of one server.
struct KeyFile {
  std::size_t server = 0;
  std::string account;
  std::string path;
};

// The file without the lines that hold the key: what a removal must leave.
std::string without_key(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    if (line.find(BODY) == std::string::npos) out += line;
    start = end;
  }
  return out;
}

class RevokeOnFleet : public MatrixFixture {
 protected:
  // Tabs "ops" (root; servers 0 and 1), "web" (deploy with sudo; servers 2 and 3) and "self"
  // (root, logging in with the revoked key; server 4), each scanned.
  void open(Fleet& fleet) {
    open_app();
    store::Store& db = app_->store;
    const std::int64_t ops = *store::create_tab(db, "ops");
    const std::int64_t web = *store::create_tab(db, "web");
    ASSERT_TRUE(store::set_tab_user(db, web, "deploy"));
    ASSERT_TRUE(store::set_tab_sudo(db, web, true));
    const std::int64_t self = *store::create_tab(db, "self");
    ASSERT_TRUE(store::set_tab_self_key(db, self, std::string(BODY)));
    const std::int64_t tab_of[] = {ops, ops, web, web, self};
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      ids_.push_back(*store::insert_server(db, tab_of[i], fleet[i].hostname(), fleet[i].address()));
    }
    ASSERT_TRUE(store::insert_key(db, "laptop-2019", "ssh-ed25519", BODY, "me@laptop"));
    start();
    for (std::size_t i : {2u, 3u}) sudo_password(i, "pw");
    for (std::size_t t = 0; t < state().tabs.size(); ++t) {
      state().current_tab = t;
      model::rebuild_rows(state());
      scan();
    }
    state().current_tab = 0;
    model::rebuild_rows(state());
  }
};

TEST_F(RevokeOnFleet, TheKeyLeavesEveryNamedAccountAndNothingElseChanges) {
  Fleet fleet(5);
  fleet[0].add_account({.name = "alice", .authorized_keys = {LINE}});
  fleet[0].add_account({.name = "bob", .authorized_keys = {OTHER}});
  // Both files sshd reads hold the key; the line in the first has options.
  fleet[1].add_account({.name = "alice"});
  fleet[1].write_file("/home/alice/.ssh/authorized_keys",
                      std::string(OTHER) + "\nfrom=\"127.0.0.0/8\" " + LINE + "\n# kept\n", "600");
  fleet[1].write_file("/home/alice/.ssh/authorized_keys2", std::string(LINE) + "\n", "600");
  fleet[1].run("chown -R alice: /home/alice/.ssh");
  fleet[1].add_account({.name = "bob", .authorized_keys = {LINE, OTHER}});
  for (std::size_t i : {2u, 3u}) {
    fleet[i].add_account({.name = "deploy", .login = true, .sudo = true, .password = "pw"});
  }
  fleet[2].add_account({.name = "carol", .authorized_keys = {LINE}});
  fleet[3].add_account({.name = "dave", .authorized_keys = {LINE}});
  fleet[4].run("printf '%s\\n' \"$1\" >> /root/.ssh/authorized_keys", {LINE});
  fleet[4].add_account({.name = "erin", .authorized_keys = {OTHER, LINE}});
  const std::vector<KeyFile> files{
      {0, "alice", "/home/alice/.ssh/authorized_keys"},
      {0, "bob", "/home/bob/.ssh/authorized_keys"},
      {0, "root", "/root/.ssh/authorized_keys"},
      {1, "alice", "/home/alice/.ssh/authorized_keys"},
      {1, "alice", "/home/alice/.ssh/authorized_keys2"},
      {1, "bob", "/home/bob/.ssh/authorized_keys"},
      {2, "carol", "/home/carol/.ssh/authorized_keys"},
      {2, "deploy", "/home/deploy/.ssh/authorized_keys"},
      {3, "dave", "/home/dave/.ssh/authorized_keys"},
      {4, "root", "/root/.ssh/authorized_keys"},
      {4, "erin", "/home/erin/.ssh/authorized_keys"},
  };
  open(fleet);
  // Server 3 loses its password after its scan: inactive, its accounts still stored.
  ASSERT_TRUE(store::set_server_sudo_password(app_->store, ids_[3], std::nullopt));
  app::reload(*app_);
  std::map<std::pair<std::size_t, std::string>, std::string> before;
  for (const KeyFile& f : files) before[{f.server, f.path}] = fleet[f.server].read_file(f.path);

  state().keys_focus = true;
  state().active_key = 0;
  press(U'R');
  ASSERT_EQ(state().mode, model::Mode::RevokeKey) << state().status;
  const std::string question = ui::confirm_text(state(), model::Mode::RevokeKey).value_or("");
  EXPECT_EQ(question,
            "Remove 'laptop-2019' from 5 accounts on 4 servers in 3 tabs. Skipping 2: "
            "web/" +
                fleet[3].hostname() + " dave (inactive server), self/" + fleet[4].hostname() +
                " root (tab login key on its login user). Type the key name to "
                "confirm.");
  submit(U"laptop-2019");
  EXPECT_EQ(state().status, "Revoking 'laptop-2019' from 5 accounts on 4 servers…");
  settle([&] { return !state().revoke_run.has_value(); });
  const std::string summary = state().status;

  // What the servers show: who lost the key, who kept it, and every other byte.
  std::set<std::pair<std::size_t, std::string>> lost;
  std::set<std::size_t> lost_on;
  std::set<std::pair<std::size_t, std::string>> kept;
  for (const KeyFile& f : files) {
    const std::string& was = before[{f.server, f.path}];
    const std::string now = fleet[f.server].read_file(f.path);
    const bool held = was.find(BODY) != std::string::npos;
    const bool holds = now.find(BODY) != std::string::npos;
    if (held && !holds) {
      lost.insert({f.server, f.account});
      lost_on.insert(f.server);
      EXPECT_EQ(now, without_key(was)) << f.server << " " << f.path;
    } else {
      EXPECT_EQ(now, was) << f.server << " " << f.path;
      if (held) kept.insert({f.server, f.account});
    }
  }
  const std::set<std::pair<std::size_t, std::string>> expected_lost{
      {0, "alice"}, {1, "alice"}, {1, "bob"}, {2, "carol"}, {4, "erin"}};
  EXPECT_EQ(lost, expected_lost);
  EXPECT_EQ(kept, (std::set<std::pair<std::size_t, std::string>>{{3, "dave"}, {4, "root"}}));
  EXPECT_EQ(fleet[1].read_file("/home/alice/.ssh/authorized_keys"),
            std::string(OTHER) + "\n# kept\n");
  EXPECT_EQ(fleet[1].read_file("/home/alice/.ssh/authorized_keys2"), "");
  EXPECT_EQ(summary, "Revoked 'laptop-2019' from " + std::to_string(lost.size()) + " accounts on " +
                         std::to_string(lost_on.size()) + " servers");

  // The cells follow what the servers confirmed.
  for (const store::Tab& tab : state().tabs) {
    for (const store::Server& server : tab.servers) {
      for (const store::User& user : server.users) {
        const bool should_hold = (server.id == ids_[3] && user.name == "dave") ||
                                 (server.id == ids_[4] && user.name == "root");
        EXPECT_EQ(store::has_body(user, BODY), should_hold)
            << server.ssh_hostname << " " << user.name;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::fleet
