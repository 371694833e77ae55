// Space and A on the matrix, and the account prompts: their guards, texts and the jobs they
// queue (against runners that find no ssh; the fleet tests change real servers).
#include "app/key_changes/key_changes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/accounts/accounts.hpp"
#include "app/key_changes/fill_tally.hpp"
#include "store/queries.hpp"
#include "unit/app/remote_fixture.hpp"
#include "vault/crypto.hpp"

namespace tarnwick::app {
namespace {

using testing::ch;

// The same base64-shaped body is used for the keyring entry and in give_key. The account's key
// therefore matches the keyring key by body.
constexpr const char* LAPTOP = "AAAAC3NzaC1lZDI1NTE5AAAAILaptop+Key/Body";

// Five servers a1..a5 in tab "ops", each with a "deploy" account, plus the keyring key
// ops::laptop. The key worker must start, since toggles queue their jobs on it.
class KeyChanges : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    // Displayed in host name order: a1, a2, a3, a4, a5.
    for (int i = 1; i <= 5; ++i) {
      servers_.push_back(server(tab_, "a" + std::to_string(i), "10.0.0." + std::to_string(i)));
      users_.push_back(user(servers_.back(), "deploy"));
    }
    keyring_key("ops::laptop", LAPTOP, "me@laptop");
    unlock_for_real();
    ASSERT_TRUE(app().jobs.start_key_worker());
  }

  // The row of the account "deploy" on server i (0-based).
  void select_account(std::size_t i) {
    // Picks the first account row of that server. Rows must be loaded first, otherwise the test
    // fails here.
    for (std::size_t r = 0; r < state().rows.size(); ++r) {
      const Row& row = state().rows[r];
      if (row.kind == RowKind::Account && row.server_id == servers_.at(i)) {
        state().cursor = r;
        return;
      }
    }
    FAIL() << "no account row on server " << i;
  }
  void give_key(std::size_t i) {
    authorized(users_.at(i), LAPTOP, std::string("ssh-ed25519 ") + LAPTOP + " me@laptop");
  }
  // Sudo on, with a login user that needs it.
  void sudo_tab() {
    ASSERT_TRUE(store::set_tab_sudo(db(), tab_, true));
    ASSERT_TRUE(store::set_tab_user(db(), tab_, "ops"));
  }
  void sudo_password(std::size_t i, bool openable) {
    // Without openable the cell is filler bytes not sealed with the master key, so opening it
    // fails. With openable it seals "pw" with the master key.
    store::Blob cell(48, 7);
    if (openable) cell = must(vault::seal_secret(*state().master_key, "pw"));
    ASSERT_TRUE(store::set_server_sudo_password(db(), servers_.at(i), cell));
  }

  std::int64_t tab_ = 0;
  std::vector<std::int64_t> servers_;
  std::vector<std::int64_t> users_;
};

// Guards run in order. On a server row, space only prints a hint. On an account without the key it
// queues an add: the server goes busy, but the cell stays empty until a result arrives, and here
// that result is a failure because ssh cannot be launched.
TEST_F(KeyChanges, SpaceChecksInOrderAndQueuesTheChange) {
  state().cursor = 0;  // a server row
  press(ch(U' '));
  EXPECT_EQ(state().status, "Move to a user row, then space toggles a key.");

  select_account(0);
  press(ch(U' '));
  EXPECT_EQ(state().status, "Adding key…");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{servers_[0]});
  EXPECT_EQ(state().tabs[0].servers[0].users[0].keys.size(), 0u) << "the cell waits for the server";
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_TRUE(state().status.starts_with("Failed: failed to launch ssh")) << state().status;

  give_key(1);
  load();
  select_account(1);
  press(ch(U' '));
  EXPECT_EQ(state().status, "Removing key…");
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
}

TEST_F(KeyChanges, SpaceRefusals) {
  // The login key on the login account, present or not.
  ASSERT_TRUE(store::set_tab_self_key(db(), tab_, std::string(LAPTOP)));
  ASSERT_TRUE(store::set_tab_user(db(), tab_, "deploy"));
  load();
  select_account(0);
  press(ch(U' '));
  EXPECT_EQ(state().status, "Locked: can't remove your own login key.");
  ASSERT_TRUE(store::set_tab_self_key(db(), tab_, std::nullopt));

  // A tab with sudo: an inactive server, then one whose password cannot be opened.
  sudo_tab();
  load();
  select_account(0);
  press(ch(U' '));
  EXPECT_EQ(state().status, "Server inactive — set its sudo password with p.");
  sudo_password(0, false);
  load();
  press(ch(U' '));
  EXPECT_EQ(state().status, "No sudo password for this server (press p).");
  EXPECT_TRUE(state().busy_servers.empty());

  // A key that would write something else than one line is never sent.
  ASSERT_TRUE(db().execute("UPDATE keyring SET comment = 'me' || char(10) || 'evil'"));
  sudo_password(0, true);
  load();
  press(ch(U' '));
  EXPECT_EQ(state().status, "Not sent: key 'ops::laptop' holds a line break or a NUL byte.");
  EXPECT_TRUE(state().busy_servers.empty());
}

TEST_F(KeyChanges, KeysThatCannotBeSent) {
  const auto key = [](std::string algo, std::string body, std::string comment) {
    return store::KeyringKey{1, "k", std::move(algo), std::move(body), std::move(comment)};
  };
  // A key is refused for an empty body, for a body that is not base64 (a leading dash, or padding
  // in the middle), and for a CR or NUL anywhere, including in the algorithm.
  EXPECT_EQ(unsendable_key_reason(key("ssh-ed25519", LAPTOP, "me")), std::nullopt);
  EXPECT_EQ(unsendable_key_reason(key("ssh-ed25519", "", "me")), "has an empty body");
  EXPECT_EQ(unsendable_key_reason(key("ssh-ed25519", "--help", "")),
            "has a body that is not base64");
  EXPECT_EQ(unsendable_key_reason(key("ssh-ed25519", "AAA=B===", "")),
            "has a body that is not base64");
  EXPECT_EQ(unsendable_key_reason(key("ssh-ed25519", "AAAA\r", "")),
            "holds a line break or a NUL byte");
  // The length argument keeps the embedded NUL, which a plain C string would cut off.
  EXPECT_EQ(unsendable_key_reason(key(std::string("ssh\0x", 5), LAPTOP, "")),
            "holds a line break or a NUL byte");
}

TEST_F(KeyChanges, NoKeyWorkerNoChange) {
  // A fresh App over a separate store never starts a key worker. Its empty store has no rows, so
  // the row guard answers before the worker check.
  auto other = store::Store::open_file(dir() / "other.db");
  ASSERT_TRUE(other) << other.error().chain();
  App fresh(std::move(*other));
  fresh.state.master_key.emplace();
  ASSERT_TRUE(model::load_snapshot(fresh.state, fresh.store));
  EXPECT_FALSE(fresh.jobs.key_worker_running());
  // Nothing to select in an empty store: the first guard answers.
  toggle_key(fresh);
  EXPECT_EQ(fresh.state.status, "Move to a user row, then space toggles a key.");

  // The fixture's app, with its worker stopped as after a quit.
  app().jobs.stop_all();
  select_account(0);
  press(ch(U' '));
  EXPECT_EQ(state().status, "Set a master password first (Settings → m).");
}

TEST_F(KeyChanges, FillDownAsksThenQueuesOneJobPerTarget) {
  sudo_tab();
  sudo_password(0, true);
  sudo_password(1, true);
  sudo_password(2, true);
  // a1 to a3 have openable passwords and a4 and a5 filler ones. a3 already holds the key, so the
  // question counts a1, a2, a4 and a5 as 4 targets. Only a1 and a2 are queued; the two unopenable
  // ones are reported as skipped.
  sudo_password(3, false);  // stored but cannot be opened: active, yet skipped when queued
  sudo_password(4, false);
  give_key(2);  // already there: left out
  load();
  // The filter would show only a1, yet the question still counts servers outside it.
  state().filter = "a1";  // the filter does not narrow a fill-down
  rebuild_rows(state());
  select_account(0);
  press(ch(U'A'));
  ASSERT_EQ(state().mode, Mode::FillDown);
  ASSERT_TRUE(state().fill_plan());
  EXPECT_EQ(state().fill_plan()->question, "Add 'ops::laptop' to deploy on 4 server(s)?");
  press(ch(U'y'));
  EXPECT_EQ(state().status, "Adding on 2 server(s)… (2 skipped: no sudo password)");
  EXPECT_EQ(state().busy_servers, (std::set<std::int64_t>{servers_[0], servers_[1]}));
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "Fill-down: 0 ok, 2 failed (see the list)");  // no ssh here
}

// The summary comes after the fill-down's last result, in whatever order they arrive; a result
// for a server deleted meanwhile counts neither way, and another change's result not at all.
TEST_F(KeyChanges, FillDownSumsUpAfterItsLastResult) {
  load();
  // Jobs 11, 12 and 13 form one fill-down. Job 99 is not part of it, so its result shows as a
  // plain key text. The result for server 999999 is dropped: 11 ok, 12 failed, 13 dropped.
  track_fill(app(), {11, 12, 13});
  send_as(tag_of(12), executor::KeyFailed{servers_[1], "deploy", LAPTOP, true, "timed out"});
  send_as(tag_of(99), executor::KeyOk{servers_[0], "deploy", LAPTOP, true, "added to deploy"});
  drain();
  EXPECT_EQ(state().status, "added to deploy");
  send_as(tag_of(11), executor::KeyOk{servers_[0], "deploy", LAPTOP, true, "added to deploy"});
  send_as(tag_of(13), executor::KeyOk{999999, "deploy", LAPTOP, true, "added to deploy"});
  drain();
  EXPECT_EQ(state().status, "Fill-down: 1 ok, 1 failed (see the list); 1 result dropped — rescan");
  EXPECT_TRUE(app().fill_tallies.empty());
  EXPECT_TRUE(app().fill_of_key_job.empty());

  track_fill(app(), {21, 22});
  send_as(tag_of(22), executor::KeyOk{servers_[1], "deploy", LAPTOP, true, "added to deploy"});
  // A removal result counts as ok just like an add. The results arrive in reverse job order and
  // the summary still waits for both.
  send_as(tag_of(21), executor::KeyOk{servers_[0], "deploy", LAPTOP, false, "removed from deploy"});
  drain();
  EXPECT_EQ(state().status, "Fill-down: 2 ok");
}

TEST_F(KeyChanges, FillDownCountsInactiveAndLockedServers) {
  for (std::size_t i = 0; i < 5; ++i) give_key(i);
  ASSERT_TRUE(store::set_tab_self_key(db(), tab_, std::string(LAPTOP)));
  // a5 has deploy as its login user and the tab's self key, so it is locked. a4 has no password,
  // so it is inactive. That leaves 3 servers to remove from, and 'n' drops the plan without
  // queuing.
  ASSERT_TRUE(store::set_server_user(db(), servers_[4], std::string("deploy")));  // locked there
  sudo_tab();
  sudo_password(0, true);
  sudo_password(1, true);
  sudo_password(2, true);  // a4 has none: inactive
  sudo_password(4, true);
  load();
  select_account(0);
  press(ch(U'A'));
  ASSERT_TRUE(state().fill_plan());
  EXPECT_EQ(state().fill_plan()->question,
            "Remove 'ops::laptop' from deploy on 3 server(s)? (skipping 1 inactive, 1 locked)");
  press(ch(U'n'));
  EXPECT_FALSE(state().fill_plan());
  EXPECT_TRUE(state().busy_servers.empty());

  // Only a4, which is inactive, lacks the key: nothing to add anywhere.
  ASSERT_TRUE(
      db().execute("DELETE FROM authorized_keys WHERE user_id = " + std::to_string(users_[3])));
  load();
  select_account(3);
  press(ch(U'A'));
  EXPECT_EQ(state().status, "Nothing to do — every deploy already has this key.");
}

// web1 has alice and root, db1 has alice. ops::laptop is in the keyring for account creation.
class Accounts : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    web_ = server(tab_, "web1", "10.0.0.1");
    db_ = server(tab_, "db1", "10.0.0.2");
    user(web_, "alice");
    user(db_, "alice");
    user(web_, "root");
    keyring_key("ops::laptop", LAPTOP);
    unlock();
    load();
  }
  // Steps the cursor through every row until the selected user and server match, leaving the
  // cursor there.
  void select(std::int64_t server_id, const std::string& account) {
    for (std::size_t r = 0; r < state().rows.size(); ++r) {
      state().cursor = r;
      const store::User* u = state().selected_user();
      if (u != nullptr && state().selected_server()->id == server_id && u->name == account) return;
    }
    FAIL() << account << " not shown";
  }
  std::int64_t tab_ = 0, web_ = 0, db_ = 0;
};

TEST_F(Accounts, AccountNameRule) {
  // The longest good name has 32 characters (26 letters and "012345"). Adding "6" makes 33 and is
  // rejected, as are uppercase, a leading digit or dash, spaces, quotes and non-ASCII.
  for (const char* good : {"web-1", "_svc", "a", "abcdefghijklmnopqrstuvwxyz012345"}) {
    EXPECT_TRUE(valid_account_name(good)) << good;
  }
  for (const char* bad :
       {"", "Web", "1web", "-web", "we b", "we'b", "abcdefghijklmnopqrstuvwxyz0123456", "ünï"}) {
    EXPECT_FALSE(valid_account_name(bad)) << bad;
  }
}

TEST_F(Accounts, CreateOnAllCapturesTheServersItNames) {
  state().cursor = 0;
  press(ch(U'E'));
  ASSERT_EQ(state().mode, Mode::NewAccount);
  ASSERT_TRUE(state().account_target());
  EXPECT_EQ(state().account_target()->count, 2);
  // An invalid name only sets the rule text. The next E opens the prompt again.
  submit(U"Bad Name");
  EXPECT_EQ(state().status, "Invalid account name (lowercase, digits, - and _, max 32).");

  press(ch(U'E'));
  // A server deleted after the question is not touched.
  ASSERT_TRUE(store::delete_server(db(), db_));
  load();
  submit(U"web-1");
  EXPECT_EQ(state().status, "Creating web-1 with key ops::laptop on 1 server(s)…");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{web_});
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty() && !state().scan_progress; }));
}

TEST_F(Accounts, DeleteGuards) {
  ASSERT_TRUE(store::set_tab_user(db(), tab_, "alice"));
  load();
  select(web_, "alice");
  press(ch(U'x'));
  // The tab's login user, the holder of the tab's self key and root are refused in that order of
  // checks, and no prompt mode is opened. On a server row, x only prints a hint.
  EXPECT_EQ(state().status, "alice is the login user for this tab — not deletable.");
  EXPECT_FALSE(state().mode);

  ASSERT_TRUE(store::set_tab_user(db(), tab_, "root"));
  ASSERT_TRUE(store::set_tab_self_key(db(), tab_, std::string(LAPTOP)));
  const std::int64_t carol = user(web_, "carol");
  authorized(carol, LAPTOP, std::string("ssh-ed25519 ") + LAPTOP);
  load();
  select(web_, "carol");
  press(ch(U'x'));
  EXPECT_EQ(state().status, "carol holds this tab's login key — not deletable.");

  ASSERT_TRUE(store::set_tab_user(db(), tab_, "admin"));
  load();
  select(web_, "root");
  press(ch(U'X'));
  EXPECT_EQ(state().status, "root is never deletable.");

  state().cursor = 0;
  press(ch(U'x'));
  EXPECT_EQ(state().status, "Move to a user row, then x/X deletes that account.");
}

TEST_F(Accounts, DeleteNeedsTheTypedNameAndSpacesAroundItDoNotMatter) {
  select(db_, "alice");
  press(ch(U'X'));
  ASSERT_EQ(state().mode, Mode::DeleteAccount);
  EXPECT_EQ(state().account_target()->count, 2);
  // A name that doesn't match the account exactly deletes nothing. Surrounding spaces are trimmed
  // before comparing. Both deletes fail without ssh and then trigger a refresh.
  submit(U"alic");
  EXPECT_EQ(state().status, "Name didn't match — nothing deleted.");
  EXPECT_TRUE(state().busy_servers.empty());

  press(ch(U'X'));
  submit(U"  alice  ");
  EXPECT_EQ(state().status, "Deleting alice on 2 server(s)…");
  ASSERT_TRUE(settle([&] { return app().action_tallies.empty(); }));
  EXPECT_EQ(state().status, "Account delete: 0 ok, 2 failed. Refreshing…");
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty() && !state().scan_progress; }));
}

TEST_F(Accounts, GroupChanges) {
  select(web_, "alice");
  press(ch(U'o'));
  ASSERT_EQ(state().mode, Mode::GroupChange);
  // A leading "-" means removal and "-" alone names no group. " - docker " is trimmed around both
  // parts, and O then adds on both servers with alice.
  submit(U"-");
  EXPECT_EQ(state().status, "No group given.");
  press(ch(U'o'));
  submit(U" - docker ");
  EXPECT_EQ(state().status, "Removing alice from docker on 1 server(s)…");
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "Group change: 0 ok, 1 failed.");
  press(ch(U'O'));
  submit(U"docker");
  EXPECT_EQ(state().status, "Adding alice to docker on 2 server(s)…");
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
}

TEST_F(Accounts, LeadingPlusSignsOfAGroupAreDropped) {
  // Any number of leading '+' signs are dropped before trimming, so "+" or "+ " leaves no group. A
  // '+' after the removal '-' stays part of the group name.
  const std::vector<std::pair<std::u32string, std::string>> cases{
      {U"+devs", "Adding alice to devs on 1 server(s)…"},
      {U"++ devs ", "Adding alice to devs on 1 server(s)…"},
      {U"+", "No group given."},
      {U"+ ", "No group given."},
      {U"-+devs", "Removing alice from +devs on 1 server(s)…"},
  };
  for (const auto& [typed, status] : cases) {
    select(web_, "alice");
    press(ch(U'o'));
    ASSERT_EQ(state().mode, Mode::GroupChange);
    submit(typed);
    EXPECT_EQ(state().status, status);
    ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  }
}

}  // namespace
}  // namespace tarnwick::app
