// What a key or a confirmation acts on is held by identity: results arriving, reloads,
// restores and other processes in between never make it act on another server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/event_loop.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "store/queries.hpp"
#include "support/children.hpp"
#include "transfer/transfer.hpp"
#include "ui/dialogs.hpp"
#include "ui/screen_common.hpp"
#include "unit/app/remote_fixture.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

using executor::ReportedUser;
using executor::ScanReport;
using term::KeyCode;
using testing::ch;
using testing::code;

class Identity : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    a_ = server(tab_, "a.example", "10.0.0.1");
    b_ = server(tab_, "b.example", "10.0.0.2");
    c_ = server(tab_, "c.example", "10.0.0.3");
    unlock();
    load();
  }

  // A scan of a.example that finds `count` accounts: rows appear above b and c.
  void scan_adds_accounts_to_a(int count) {
    std::vector<ReportedUser> users;
    for (int i = 0; i < count; ++i) users.push_back({"user" + std::to_string(i), {}});
    send(executor::Scanned{a_, ScanReport{{}, std::move(users), {}}});
    drain();
  }

  void select(std::int64_t server_id) {
    for (std::size_t r = 0; r < state().rows.size(); ++r) {
      if (state().rows[r].kind == RowKind::Server && state().rows[r].server_id == server_id) {
        state().cursor = r;
        return;
      }
    }
    FAIL() << "no row for server " << server_id;
  }

  std::vector<std::string> stored_hosts() {
    std::vector<std::string> hosts;
    for (const store::ServerRow& row : must(store::export_servers(db(), tab_))) {
      hosts.push_back(row.ssh_hostname);
    }
    return hosts;
  }

  std::int64_t tab_ = 0, a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(Identity, AScanBetweenTheQuestionAndTheAnswerDeletesTheChosenServer) {
  select(c_);
  press(ch(U'd'));
  ASSERT_EQ(state().mode, Mode::DeleteServer);
  EXPECT_EQ(ui::confirm_text(state(), Mode::DeleteServer), "Delete c.example (10.0.0.3)?");

  scan_adds_accounts_to_a(5);
  ASSERT_EQ(state().rows.size(), 8u);
  EXPECT_EQ(state().selected_server()->id, c_) << "the cursor follows its server";

  press(ch(U'y'));
  EXPECT_EQ(state().status, "Server deleted.");
  EXPECT_EQ(stored_hosts(), (std::vector<std::string>{"a.example", "b.example"}));
}

TEST_F(Identity, AScanBetweenTheQuestionAndTheAnswerRebootsTheChosenServer) {
  select(b_);
  press(ch(U'b'));
  ASSERT_EQ(state().mode, Mode::RebootOne);
  EXPECT_EQ(ui::confirm_text(state(), Mode::RebootOne), "Reboot b.example (10.0.0.2) now?");
  state().incognito = true;
  EXPECT_EQ(ui::confirm_text(state(), Mode::RebootOne).value_or("").find("b.example"),
            std::string::npos);

  scan_adds_accounts_to_a(3);
  state().cursor = 0;  // even a cursor moved away does not change what was asked
  press(ch(U'y'));
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{b_});
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "Reboot: 0 ok, 1 failed.");
  EXPECT_TRUE(server_row(tab_, b_).scan_error.has_value());
  EXPECT_FALSE(server_row(tab_, a_).scan_error.has_value());
  EXPECT_FALSE(server_row(tab_, c_).scan_error.has_value());
}

TEST_F(Identity, RebootOfTheTabActsOnTheServersItNamed) {
  press(ch(U'B'));
  ASSERT_EQ(state().mode, Mode::RebootAll);
  // A server added after the question is not rebooted; one deleted since is skipped.
  server(tab_, "d.example", "10.0.0.4");
  ASSERT_TRUE(store::delete_server(db(), a_));
  load();
  submit(U"ops");
  EXPECT_EQ(state().status, "Rebooting 2 server(s)… G pings them back.");
  EXPECT_EQ(state().busy_servers, (std::set<std::int64_t>{b_, c_}));
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
}

TEST_F(Identity, TheSelectionFollowsItsAccountThroughReloadsAndFilters) {
  const std::int64_t carol = user(b_, "carol");
  user(b_, "dave");
  (void)carol;
  load();
  // b.example, carol, dave
  state().cursor = 2;
  ASSERT_EQ(state().selected_user()->name, "carol");
  scan_adds_accounts_to_a(4);
  EXPECT_EQ(state().selected_user()->name, "carol");

  state().filter = "carol";
  rebuild_rows(state());
  EXPECT_EQ(state().selected_user()->name, "carol");
  state().filter.clear();
  rebuild_rows(state());
  EXPECT_EQ(state().selected_user()->name, "carol");

  // Gone from the server: its server row is selected.
  send(executor::Scanned{b_, ScanReport{{}, {{"dave", {}}}, {}}});
  drain();
  ASSERT_NE(state().selected_row(), nullptr);
  EXPECT_EQ(state().selected_row()->kind, RowKind::Server);
  EXPECT_EQ(state().selected_server()->id, b_);
}

TEST_F(Identity, ResultsOfJobsFromBeforeADeletionAreDropped) {
  select(c_);
  const executor::JobTag before = tag_of();
  press({ch(U'd'), ch(U'y')});
  ASSERT_EQ(state().status, "Server deleted.");
  send_as(before, executor::Scanned{b_, ScanReport{{}, {{"intruder", {}}}, {}}});
  drain();
  EXPECT_EQ(app().dropped_events, 1u);
  EXPECT_TRUE(stored_accounts(b_).empty());
}

// Another program's write leaves server ids as they were: the jobs running go on and their
// results are stored, and only those of a server it deleted are dropped, and counted.
TEST_F(Identity, AChangeByAnotherProcessKeepsTheResultsOfRunningJobs) {
  const executor::JobTag before = tag_of();
  state().busy_servers = {a_, b_, c_};
  follow_external_changes(app());  // the first look only notes the version
  {
    auto other = store::Store::open_file(dir() / "tarnwick.db");
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(store::insert_server(*other, tab_, "e.example", "10.0.0.5"));
    ASSERT_TRUE(store::delete_server(*other, c_));
  }
  follow_external_changes(app());
  EXPECT_EQ(state().status, "The store was changed by another program; reloaded.");
  EXPECT_EQ(state().busy_servers, (std::set<std::int64_t>{a_, b_}));

  send_as(before, executor::Scanned{b_, ScanReport{{}, {{"alice", {}}}, {}}});
  send_as(before, executor::Scanned{c_, ScanReport{{}, {{"intruder", {}}}, {}}});
  drain();
  EXPECT_EQ(stored_accounts(b_), std::vector<std::string>{"alice:"});
  EXPECT_TRUE(stored_accounts(c_).empty());
  EXPECT_EQ(app().dropped_events, 0u);
  EXPECT_EQ(app().results_of_gone_servers, 1u);
  EXPECT_EQ(state().status, "1 result dropped — rescan");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{a_});
}

// The reload's note takes the place of a running scan's status, which "Scan complete." then
// replaces as it would have replaced the scan's own.
TEST_F(Identity, AScanRunningWhileAnotherProcessWritesStillEndsComplete) {
  follow_external_changes(app());  // the first look only notes the version
  note_scan_started(app(), JOB, 1);
  app().scan_status = state().status = "Scanning 1 server…";
  {
    auto other = store::Store::open_file(dir() / "tarnwick.db");
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(store::insert_server(*other, tab_, "e.example", "10.0.0.5"));
  }
  follow_external_changes(app());
  EXPECT_EQ(state().status, "The store was changed by another program; reloaded.");
  send(executor::Scanned{a_, ScanReport{{}, {{"alice", {}}}, {}}});
  send(executor::ScanFinished{});
  drain();
  EXPECT_EQ(state().status, "Scan complete.");
  EXPECT_EQ(stored_accounts(a_), std::vector<std::string>{"alice:"});
}

// A store file deleted under the interface: SQLite would refuse every write with "attempt to
// write a readonly database" and never say why. It is said once, and every failed write says it.
TEST_F(Identity, AStoreFileRemovedUnderTheInterfaceIsToldAndEveryWriteSaysIt) {
  follow_external_changes(app());  // the first look only notes the version
  const std::filesystem::path file = dir() / "tarnwick.db";
  ASSERT_TRUE(std::filesystem::remove(file));
  const std::string lost = "The store file " + file.string() +
                           " was removed or replaced under this program; quit and restart it";
  EXPECT_TRUE(follow_external_changes(app()));
  EXPECT_EQ(state().status, lost);
  EXPECT_EQ(app().store_lost, lost);
  state().status.clear();
  EXPECT_FALSE(follow_external_changes(app())) << "said once";
  EXPECT_EQ(state().status, "");

  press(ch(U'*'));
  EXPECT_EQ(state().status, "Could not save setting: " + lost);

  state().busy_servers = {b_};
  send(executor::Scanned{b_, ScanReport{{}, {{"alice", {}}}, {}}});
  drain();
  EXPECT_EQ(state().status, "Failed: " + lost);
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing wrote a new file";
}

// A master password changed by another program: the old key would seal passwords no one can
// open, so it goes and the new password is asked for.
TEST_F(Identity, AMasterPasswordChangedByAnotherProcessIsAskedFor) {
  const vault::MasterKey key = must(vault::set_master_password(db(), "master"));
  state().master_key.emplace(key);
  follow_external_changes(app());  // the first look only notes the version
  {
    auto other = store::Store::open_file(dir() / "tarnwick.db");
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(store::insert_server(*other, tab_, "e.example", "10.0.0.5"));
  }
  follow_external_changes(app());
  EXPECT_TRUE(state().unlocked()) << "the password did not change";
  {
    auto other = store::Store::open_file(dir() / "tarnwick.db");
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(vault::change_master_password(*other, key, "new master"));
  }
  follow_external_changes(app());
  EXPECT_FALSE(state().unlocked());
  EXPECT_EQ(state().mode, Mode::Unlock);
  EXPECT_EQ(state().status,
            "The master password was changed by another program — enter the new one (Esc quits).");
  submit(U"new master");
  EXPECT_TRUE(state().unlocked()) << state().status;
}

TEST_F(Identity, AChangeByAnotherProcessClosesTheQuestionAndShowsTheNewRows) {
  select(c_);
  press(ch(U'd'));
  ASSERT_EQ(state().mode, Mode::DeleteServer);
  follow_external_changes(app());  // the first look only notes the version

  {
    auto other = store::Store::open_file(dir() / "tarnwick.db");
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(store::insert_server(*other, tab_, "e.example", "10.0.0.5"));
  }
  follow_external_changes(app());
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().confirm_target());
  EXPECT_EQ(state().status, "The store was changed by another program; reloaded.");
  EXPECT_EQ(state().tabs[0].servers.size(), 4u);

  press(ch(U'y'));  // the answer to a question no longer open: the matrix's own y, the heatmap
  EXPECT_EQ(stored_hosts().size(), 4u);
  EXPECT_EQ(state().view, model::View::Heatmap);
  press(code(KeyCode::Esc));

  // Our own writes are not someone else's.
  follow_external_changes(app());
  press(ch(U'*'));
  follow_external_changes(app());
  EXPECT_NE(state().status, "The store was changed by another program; reloaded.");
}

class FailingWrites : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    web_ = server(tab_, "web1", "10.0.0.1");
    load();
  }
  void refuse(const std::string& table, const std::string& when = "1") {
    ASSERT_TRUE(db().execute("CREATE TRIGGER refuse_" + table + " BEFORE UPDATE ON " + table +
                             " WHEN " + when + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  }
  std::int64_t tab_ = 0;
  std::int64_t web_ = 0;
};

TEST_F(FailingWrites, APromptWhoseWriteFailsSaysSoAndNeverItsSuccessText) {
  refuse("servers");
  refuse("tabs");
  state().cursor = 0;
  press(ch(U'u'));
  ASSERT_EQ(state().mode, Mode::ServerUser);
  submit(U"deploy");
  EXPECT_EQ(state().status.rfind("Failed: ", 0), 0u) << state().status;
  EXPECT_NE(state().status.find("disk is full"), std::string::npos);

  press(code(KeyCode::F2));
  press(code(KeyCode::End));
  submit(U"-renamed");
  EXPECT_EQ(state().status.rfind("Failed: ", 0), 0u) << state().status;
  EXPECT_EQ(state().tabs[0].name, "ops");

  press({ch(U's'), ch(U's')});  // settings, then sudo on
  EXPECT_EQ(state().status.rfind("Failed: ", 0), 0u) << state().status;
  EXPECT_FALSE(state().tabs[0].sudo);
}

// A key change the server made but the store could not record says both, whether the write
// failed on its own (a statement refused) or took the whole batch with it (a full disk rolls
// the transaction back, and the commit then fails).
TEST_F(FailingWrites, AKeyChangeTheStoreCouldNotRecordSaysSo) {
  keyring_key("laptop", "AAAAlaptop");
  load();
  for (const char* how : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(db().execute(std::string("CREATE TRIGGER refuse_key BEFORE INSERT ON "
                                         "authorized_keys BEGIN SELECT RAISE(") +
                             how + ", 'disk is full'); END;"));
    send(executor::KeyOk{web_, "alice", "AAAAlaptop", true, "added to alice"});
    drain();
    EXPECT_EQ(state().status,
              "added to alice on web1 but not recorded: disk is full — rescan when fixed");
    ASSERT_TRUE(db().execute("DROP TRIGGER refuse_key"));
    EXPECT_EQ(state().unrecorded_servers, std::set<std::int64_t>{web_});
  }
  send(executor::KeyOk{web_, "alice", "AAAAlaptop", true, "added to alice"});
  drain();
  EXPECT_EQ(state().status, "added to alice");
  // Only a stored scan of the server clears its mark.
  EXPECT_EQ(state().unrecorded_servers, std::set<std::int64_t>{web_});
  send(executor::Scanned{web_, executor::ScanReport{}});
  drain();
  EXPECT_TRUE(state().unrecorded_servers.empty());
}

TEST_F(FailingWrites, AddedKeysCountOnlyWhatWasStored) {
  ASSERT_TRUE(
      db().execute("CREATE TRIGGER refuse_key BEFORE INSERT ON keyring WHEN NEW.body = 'AAAAtwo' "
                   "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  press({ch(U'k'), ch(U'a')});
  ASSERT_EQ(state().mode, Mode::PasteKeys);
  paste("ssh-ed25519 AAAAone one\nssh-ed25519 AAAAtwo two\nssh-ed25519 AAAAthree three\n");
  press(ch(U'x', term::CTRL));
  EXPECT_EQ(state().status.rfind("Added 2 keys. Failed: ", 0), 0u) << state().status;
  EXPECT_EQ(state().keyring.size(), 2u);
}

class Quitting : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tarnwick::testing::write_file(bin_.path() / "ssh", "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(bin_.path() / "ssh", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin_.path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    RemoteFixture::TearDown();
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  executor::KeyJob hanging_key_job() {
    executor::KeyJob job;
    job.endpoint = {1, "10.0.0.1", "root", {}};
    job.script = "true\n";
    job.account = "deploy";
    job.key_body = "AAAAx";
    job.add = true;
    return job;
  }

  tarnwick::testing::TempDir bin_;
  std::string saved_path_ = std::getenv("PATH");
};

TEST_F(Quitting, WithKeyChangesRunningItAsksFirstAndThenEndsTheirSsh) {
  press(ch(U'q'));
  EXPECT_TRUE(state().quit) << "nothing running: quits at once";
  state().quit = false;

  ASSERT_TRUE(app().jobs.start_key_worker());
  ASSERT_TRUE(app().jobs.queue_key_job(hanging_key_job()));
  ASSERT_TRUE(app().jobs.queue_key_job(hanging_key_job()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tarnwick::testing::sleeping_children() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(tarnwick::testing::sleeping_children(), 1u) << "the first key job's ssh runs";
  press(ch(U'q'));
  EXPECT_FALSE(state().quit);
  ASSERT_EQ(state().mode, Mode::ConfirmQuit);
  EXPECT_EQ(ui::prompt_title(state(), Mode::ConfirmQuit, ui::Masking(state())),
            "2 key changes still running — quit anyway? y/n");
  press(ch(U'n'));
  EXPECT_FALSE(state().quit);
  EXPECT_FALSE(state().mode);

  press(code(KeyCode::Esc));  // Esc without a filter quits too, and asks the same
  ASSERT_EQ(state().mode, Mode::ConfirmQuit);
  press(ch(U'y'));
  EXPECT_TRUE(state().quit);
  app().jobs.stop_all();  // what the program does on its way out
  EXPECT_EQ(app().jobs.key_jobs_pending(), 0u);
  EXPECT_EQ(tarnwick::testing::sleeping_children(), 0u);
}

// Key changes queued behind one whose ssh never ends: deleting their server or tab, or a
// restore, cancels them before they start, and the status says how many.
class QueuedKeyChanges : public Identity {
 protected:
  void SetUp() override {
    Identity::SetUp();
    ips_ = {{a_, "10.0.0.1"}, {b_, "10.0.0.2"}, {c_, "10.0.0.3"}};
    tarnwick::testing::write_file(bin_.path() / "ssh", "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(bin_.path() / "ssh", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin_.path().string() + ":/usr/bin:/bin").c_str(), 1);
    // One key job at a time (TARNWICK_PARALLEL=1): every later job waits behind the first.
    app().jobs.set_workers(1);
    ASSERT_TRUE(app().jobs.start_key_worker());
  }
  void TearDown() override {
    app().jobs.stop_all();
    Identity::TearDown();
    ::setenv("PATH", saved_path_.c_str(), 1);
  }
  void queue(std::int64_t server_id) {
    executor::KeyJob job;
    job.endpoint = {server_id, ips_.at(server_id), "root", {}};
    job.script = "true\n";
    job.account = "deploy";
    job.key_body = "AAAAx";
    job.add = true;
    ASSERT_TRUE(app().jobs.queue_key_job(std::move(job)));
  }
  // Queues jobs for the servers in order and waits until the first one's ssh runs.
  void queue_behind_a_hanging_one(std::initializer_list<std::int64_t> servers) {
    for (const std::int64_t id : servers) queue(id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tarnwick::testing::sleeping_children() == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(tarnwick::testing::sleeping_children(), 1u);
  }

  // Each server's address, as the jobs for it carry it.
  std::map<std::int64_t, std::string> ips_;
  tarnwick::testing::TempDir bin_;
  std::string saved_path_ = std::getenv("PATH");
};

TEST_F(QueuedKeyChanges, DeletingAServerOrATabCancelsTheirsAndNoOthers) {
  queue_behind_a_hanging_one({a_, b_, c_, b_});
  select(b_);
  press({ch(U'd'), ch(U'y')});
  EXPECT_EQ(state().status, "Server deleted; 2 queued key changes cancelled.");
  EXPECT_EQ(app().jobs.key_jobs_pending(), 2u) << "a's running, c's still queued";

  select(c_);
  press({ch(U'd'), ch(U'y')});
  EXPECT_EQ(state().status, "Server deleted; 1 queued key change cancelled.");
  select(a_);
  press({ch(U'd'), ch(U'y')});
  EXPECT_EQ(state().status, "Server deleted.") << "a running change is not cancelled";
  EXPECT_EQ(app().jobs.key_jobs_pending(), 1u);

  const std::int64_t other = tab("other");
  const std::int64_t d = server(other, "d.example", "10.0.0.4");
  const std::int64_t e = server(tab_, "e.example", "10.0.0.5");
  ips_[d] = "10.0.0.4";
  ips_[e] = "10.0.0.5";
  load();
  queue(d);
  queue(e);
  queue(e);
  state().current_tab = 0;  // ops
  ASSERT_EQ(state().tab()->id, tab_);
  press({ch(U'D'), ch(U'y')});
  EXPECT_EQ(state().status, "Tab deleted; 2 queued key changes cancelled.");
  EXPECT_EQ(app().jobs.key_jobs_pending(), 2u) << "the other tab's change waits on";
}

// Another program deleted a server, or gave its id another address: its queued changes go.
TEST_F(QueuedKeyChanges, AnotherProgramsChangeCancelsThoseOfServersNoLongerThere) {
  follow_external_changes(app());  // the first look only notes the version
  queue_behind_a_hanging_one({a_, b_, c_, a_});
  {
    auto other = store::Store::open_file(dir() / "tarnwick.db");
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(store::delete_server(*other, b_));
    ASSERT_TRUE(
        other->execute("UPDATE servers SET ip = '10.9.9.9' WHERE id = " + std::to_string(c_)));
  }
  follow_external_changes(app());
  EXPECT_EQ(state().status,
            "The store was changed by another program; reloaded; 2 queued key changes cancelled.");
  EXPECT_EQ(app().jobs.key_jobs_pending(), 2u) << "a's running one and a's queued one";
}

TEST_F(QueuedKeyChanges, ARestoreCancelsEveryQueuedOne) {
  const std::filesystem::path file = home() / "fleet.toml";
  ASSERT_TRUE(transfer::export_everything(db(), file));
  queue_behind_a_hanging_one({a_, b_, c_});
  state().view = View::Settings;
  press(ch(U'i'));
  ASSERT_EQ(state().mode, Mode::RestorePath);
  paste(file.string());
  enter();
  finish_import();
  ASSERT_EQ(state().mode, Mode::ConfirmReplace);
  submit(U"REPLACE");
  EXPECT_EQ(state().status, "Restored 1 tab(s), 3 server(s), 0 key(s) from " + file.string() +
                                "; 2 queued key changes cancelled.");
  EXPECT_EQ(app().jobs.key_jobs_pending(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
