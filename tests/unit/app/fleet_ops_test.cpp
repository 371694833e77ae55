// Scans, pings and reboots from the matrix, the info pane, and the jobs started by prompts:
// checks, status texts, bookkeeping, and the jobs really run (without ssh or ping to find).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/jobs/remote_jobs.hpp"
#include "app/servers/health.hpp"
#include "executor/scripts.hpp"
#include "unit/app/remote_fixture.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

using term::KeyCode;
using testing::ch;
using testing::code;

// An absent optional counts as no match, so a row with no scan error fails the check instead of
// throwing.
bool starts_with(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->starts_with(prefix);
}

// Builds one tab "ops" with web1 and db1 and one user on each, and keeps their ids so tests can
// look up rows and compare busy sets by server id.
class FleetOps : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    web_ = server(tab_, "web1", "10.0.0.5");
    user(web_, "deploy");
    db_ = server(tab_, "db1", "10.0.0.9");
    user(db_, "postgres");
    // State is a snapshot of the store, so load() must follow the inserts before any test reads
    // rows; the cursor indices used below depend on the row order noted here.
    load();
    // Rows: db1, postgres, web1, deploy.
  }

  // With tab-wide sudo and a tab user, the tests below find servers inactive until each one has a
  // stored sudo password; load() is repeated so the change reaches the state.
  void sudo_tab_with_user(std::string_view user) {
    ASSERT_TRUE(store::set_tab_sudo(db(), tab_, true));
    ASSERT_TRUE(store::set_tab_user(db(), tab_, user));
    load();
  }

  std::int64_t tab_ = 0, web_ = 0, db_ = 0;
};

TEST_F(FleetOps, RemoteWorkNeedsTheVaultButPingsDoNot) {
  // The status is cleared on each pass, so every check sees the message of its own key and not one
  // left over from the previous key.
  for (char32_t key : {U'c', U'C', U'f', U'F', U'b', U'B'}) {
    state().status.clear();
    press(ch(key));
    // Each key must stop at the vault check without opening a prompt and without marking any
    // server busy.
    EXPECT_EQ(state().status, NEEDS_MASTER) << static_cast<char>(key);
    EXPECT_FALSE(state().mode);
    EXPECT_TRUE(state().busy_servers.empty());
  }
  press(ch(U'g'));
  EXPECT_EQ(state().status, "Pinging selected server…");
  EXPECT_TRUE(state().busy_servers.empty());  // pings are not busy work
  // The ASSERT guards the at() call below, which would throw if no result for db1 (row 0, the
  // default selection) had arrived.
  ASSERT_TRUE(settle([&] { return state().ping_results.contains(db_); }));
  EXPECT_FALSE(state().ping_results.at(db_).reachable);
}

TEST_F(FleetOps, ScanOfTheSelectedServer) {
  unlock();
  load();
  // The cursor sits on a user row, yet the scan targets that user's server, so only web1 becomes
  // busy.
  state().cursor = 3;  // deploy on web1
  press(ch(U'c'));
  EXPECT_EQ(state().status, "Scanning selected server…");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{web_});
  EXPECT_FALSE(state().scan_progress);  // set by the job's own progress
  // The busy set empties before every job has finished, so settle_jobs() follows; only then is the
  // failure summary in the status and the ssh error in web1's row.
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(state().status, "Scan failed on one or more servers (see the list).");
  EXPECT_TRUE(starts_with(server_row(tab_, web_).scan_error, "failed to launch ssh"))
      << server_row(tab_, web_).scan_error.value_or("");
  // db1 was not selected, so it keeps no scan error.
  EXPECT_FALSE(server_row(tab_, db_).scan_error);

  // The slow update check uses the same selection; settling its job keeps work from running past
  // the end of the test.
  press(ch(U'f'));
  EXPECT_EQ(state().status, "Checking updates on the selected server (slow)…");
  ASSERT_TRUE(settle_jobs());
}

TEST_F(FleetOps, InactiveServersAreRefusedWithTheirOwnTexts) {
  sudo_tab_with_user("deploy");
  unlock();
  load();
  // No sudo password is stored yet, so the first server of the tab is inactive.
  ASSERT_FALSE(state().tabs[0].servers[0].active);
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'c', "Server inactive — set its sudo password with p."},
      {U'f', "Server inactive — set its sudo password with p."},
      {U'C', "No active servers to scan (set passwords with p)."},
      {U'F', "No active servers to scan (set passwords with p)."},
      {U'b', "This server is inactive (set a sudo password with p)."},
      {U'B', "No active servers to reboot."},
  };
  // Each key gets its own refusal text, and even B, which otherwise opens a confirmation, leaves
  // mode empty.
  for (const auto& [key, text] : cases) {
    press(ch(key));
    EXPECT_EQ(state().status, text) << static_cast<char>(key);
    EXPECT_FALSE(state().mode);
  }
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_FALSE(state().scan_progress);
}

// Three more servers join; the filter "app" keeps app1 and app2 only, so C counts 2 servers and
// web1, which is filtered out, gets no scan error.
TEST_F(FleetOps, TabScansTakeTheActiveMatchingServers) {
  for (const char* host : {"app1", "app2", "cache1"}) server(tab_, host, "10.0.1.1");
  unlock();
  load();
  press(ch(U'/'));
  type(U"app");
  press(code(KeyCode::Enter));
  press(ch(U'C'));
  EXPECT_EQ(state().status, "Scanning 2 servers…");
  EXPECT_EQ(state().busy_servers.size(), 2u);
  // Unlike the single-server scan, a tab scan sets its progress at the start, as 0 of 2.
  ASSERT_TRUE(state().scan_progress);
  EXPECT_EQ(state().scan_progress->done, 0u);
  EXPECT_EQ(state().scan_progress->total, 2u);
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(state().status, "Scan failed on one or more servers (see the list).");
  EXPECT_FALSE(server_row(tab_, web_).scan_error);  // not matching: not scanned

  press(ch(U'F'));
  EXPECT_EQ(state().status, "Full scan of 2 servers (with updates, slow)…");
  ASSERT_TRUE(settle_jobs());
}

// G pings only the rows on screen: with a filter that matches nothing it refuses, and without one
// it pings both servers and waits until both results arrive.
TEST_F(FleetOps, PingsOfTheTab) {
  state().filter = "nothing-matches";
  // Rows are derived from the filter, so each filter change needs rebuild_rows before the key is
  // pressed.
  rebuild_rows(state());
  press(ch(U'G'));
  EXPECT_EQ(state().status, "No servers to ping.");
  state().filter.clear();
  rebuild_rows(state());
  press(ch(U'G'));
  EXPECT_EQ(state().status, "Pinging 2 servers…");
  ASSERT_TRUE(settle([&] { return state().ping_results.size() == 2; }));
}

TEST_F(FleetOps, RebootOfTheSelectedServerAsksFirst) {
  unlock();
  load();
  state().cursor = 1;  // postgres on db1
  // Any key other than yes at the confirmation, n here, cancels without work; the uppercase Y
  // further down also confirms.
  press({ch(U'b'), ch(U'n')});
  EXPECT_FALSE(state().mode);
  EXPECT_TRUE(state().busy_servers.empty());

  press(ch(U'b'));
  ASSERT_EQ(state().mode, Mode::RebootOne);
  press(ch(U'Y'));
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Rebooting 1 server(s)… G pings them back.");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{db_});
  // One tally is opened per action run; its remaining count drops as results arrive, and at zero
  // it writes the "ok/failed" summary.
  ASSERT_EQ(app().action_tallies.size(), 1u);
  EXPECT_EQ(app().action_tallies.begin()->second.kind, executor::ActionKind::Reboot);
  EXPECT_EQ(app().action_tallies.begin()->second.remaining, 1);
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "Reboot: 0 ok, 1 failed.");
  // A failed reboot records its error in the same scan_error field that scans use.
  EXPECT_TRUE(starts_with(server_row(tab_, db_).scan_error, "failed to launch ssh"));
}

TEST_F(FleetOps, RebootOfTheTabNeedsItsNameExactly) {
  unlock();
  load();
  press(ch(U'B'));
  ASSERT_EQ(state().mode, Mode::RebootAll);
  // The confirmation opens with empty input, so the tab's name must be typed in full.
  EXPECT_EQ(state().input.text(), "");
  // The comparison is case-sensitive: "OPS" does not match the tab "ops", so nothing is rebooted.
  submit(U"OPS");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Name didn't match — nothing rebooted.");
  EXPECT_TRUE(state().busy_servers.empty());

  press(ch(U'B'));
  submit(U"ops");
  EXPECT_EQ(state().status, "Rebooting 2 server(s)… G pings them back.");
  EXPECT_EQ(state().busy_servers.size(), 2u);
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "Reboot: 0 ok, 2 failed.");
}

TEST_F(FleetOps, ActionJobsSkipServersWithoutAnOpenablePassword) {
  sudo_tab_with_user("deploy");
  unlock_for_real();
  auto sealed = vault::seal_secret(*state().master_key, "sudo-pw");
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(store::set_server_sudo_password(db(), web_, *sealed));
  // 48 bytes of value 7 were never sealed under the key, so this password cannot be opened.
  ASSERT_TRUE(store::set_server_sudo_password(db(), db_, store::Blob(48, 7)));  // cannot open
  load();
  ASSERT_TRUE(state().tabs[0].servers[0].active);  // a password is stored, if unusable

  // The lambda rebuilds the pointer list from the current state on each call, because a load()
  // would replace the structs the pointers refer to.
  const auto servers = [&] {
    std::vector<const store::Server*> all;
    for (const store::Server& s : state().tabs[0].servers) all.push_back(&s);
    return all;
  };
  // The return value is the number of servers started: web1's password opens and db1's does not,
  // so 1 starts and the status reports 1 skipped.
  EXPECT_EQ(start_action_job(app(), executor::ActionKind::GroupChange, "true\n", "", servers(),
                             "Changing groups on"),
            1u);
  EXPECT_EQ(state().status, "Changing groups on 1 server(s)… (1 skipped)");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{web_});
  ASSERT_EQ(app().action_tallies.size(), 1u);
  EXPECT_EQ(app().action_tallies.begin()->second.remaining, 1);
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "Group change: 0 ok, 1 failed.");

  // web1 only... now make it unopenable too
  ASSERT_TRUE(store::set_server_sudo_password(db(), web_, store::Blob(48, 9)));
  // With no openable password in the list, the call starts nothing, returns 0, opens no tally and
  // marks no server busy.
  EXPECT_EQ(start_action_job(app(), executor::ActionKind::Reboot, "true\n", "", {servers()[0]},
                             "Rebooting"),
            0u);
  EXPECT_EQ(state().status, "No runnable servers (missing sudo passwords?).");
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_TRUE(app().action_tallies.empty());
}

// A scan that needs a sealed password the key does not open fails at once, in the server's
// row and in the status line; it never waits for a job that was not started.
TEST_F(FleetOps, ScansOfServersWhosePasswordDoesNotOpenFailVisibly) {
  // The sealed password is copied and its last byte has one bit flipped, so db1's value no longer
  // opens under the master key while web1's still does.
  sudo_tab_with_user("deploy");
  unlock_for_real();
  auto sealed = vault::seal_secret(*state().master_key, "sudo-pw");
  ASSERT_TRUE(sealed);
  store::Blob flipped = *sealed;
  flipped.back() ^= 0x01;
  ASSERT_TRUE(store::set_server_sudo_password(db(), web_, *sealed));
  ASSERT_TRUE(store::set_server_sudo_password(db(), db_, flipped));
  load();
  const std::string error =
      "sudo password cannot be opened with the master password — enter it again with p";

  // c and f on db1 both fail before any job starts: no busy mark and no scan status to wait on,
  // and the reason goes to db1's row and the status line.
  for (char32_t key : {U'c', U'f'}) {
    state().cursor = 0;  // db1
    press(ch(key));
    EXPECT_EQ(state().status, "Cannot scan db1: " + error + ".") << static_cast<char>(key);
    EXPECT_TRUE(state().busy_servers.empty());
    EXPECT_FALSE(app().scan_status);
    EXPECT_EQ(server_row(tab_, db_).scan_error, error);
    EXPECT_FALSE(server_row(tab_, web_).scan_error);
  }

  // The tab scan starts web1 alone and counts db1 in the status as unscannable; db1's row keeps
  // the same error after the jobs settle.
  press(ch(U'C'));
  EXPECT_EQ(state().status, "Scanning 1 servers… (1 cannot be scanned — see the list)");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{web_});
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(server_row(tab_, db_).scan_error, error);

  // Now neither password opens, so F starts nothing and the status only counts the 2 refused
  // servers.
  ASSERT_TRUE(store::set_server_sudo_password(db(), web_, flipped));
  load();
  press(ch(U'F'));
  EXPECT_EQ(state().status, "Cannot scan 2 server(s) — see the list.");
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_EQ(server_row(tab_, web_).scan_error, error);

  // The store refuses the reason: the status says so instead of pointing at the list.
  for (const std::int64_t id : {web_, db_}) {
    // The errors are cleared before the trigger exists, because afterwards every update of servers
    // aborts.
    ASSERT_TRUE(store::set_server_scan_error(db(), id, std::nullopt));
  }
  load();
  // RAISE(ABORT, ...) fails each UPDATE on servers with that message, which the status then
  // appends as not recorded.
  ASSERT_TRUE(db().execute("CREATE TRIGGER refuse BEFORE UPDATE ON servers "
                           "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  state().cursor = 0;
  press(ch(U'c'));
  EXPECT_EQ(state().status, "Cannot scan db1: " + error + ". (not recorded: disk is full)");
  press(ch(U'C'));
  EXPECT_EQ(state().status,
            "Cannot scan 2 server(s) — see the list. (not recorded: disk is full)");
}

TEST_F(FleetOps, InfoPaneShowsTheServerAndChecksItsUpdates) {
  unlock();
  ASSERT_TRUE(store::set_server_facts(db(), web_, {"Debian", "", "6.1", std::nullopt, true}));
  ASSERT_TRUE(store::set_server_comment(db(), web_, "front door"));
  // Thirty days of history are stored, zero-padded so each date string is valid; only days 1 to 4
  // have a nonzero first count, which yields days 30 and debt_days 4 in the pane.
  for (int day = 1; day <= 30; ++day) {
    ASSERT_TRUE(store::upsert_history(
        db(), {web_, "2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day),
               day <= 4 ? 3 : 0, 5, false}));
  }
  load();
  state().cursor = 2;  // web1
  press(ch(U'i'));
  ASSERT_TRUE(state().info());
  const ServerInfo& info = *state().info();
  EXPECT_EQ(info.ssh_hostname, "web1");
  EXPECT_EQ(info.ip, "10.0.0.5");
  EXPECT_EQ(info.os, "Debian");
  EXPECT_EQ(info.kernel, "6.1");
  EXPECT_EQ(info.arch, "?");
  EXPECT_TRUE(info.reboot);
  EXPECT_EQ(info.comment, "front door");
  EXPECT_EQ(info.days, 30);
  EXPECT_EQ(info.debt_days, 4);

  // e opens the comment editor filled with the current text; End moves to its end, so the
  // submitted text is appended, and both the pane and the server row get the combined comment.
  press(ch(U'e'));
  ASSERT_EQ(state().mode, Mode::ServerComment);
  EXPECT_EQ(state().input.text(), "front door");
  press(code(KeyCode::End));
  submit(U" (rack 4)");
  EXPECT_EQ(state().status, "Comment saved.");
  ASSERT_TRUE(state().info());
  EXPECT_EQ(state().info()->comment, "front door (rack 4)");
  EXPECT_EQ(server_row(tab_, web_).comment, "front door (rack 4)");

  // With the pane open, u acts on the pane's server and not on the moved cursor: the pane closes,
  // the cursor goes back to web1's row, and web1 becomes busy.
  state().cursor = 0;
  press(ch(U'u'));
  EXPECT_FALSE(state().info());
  EXPECT_EQ(state().cursor, 2u);
  EXPECT_EQ(state().status, "Checking updates on the selected server (slow)…");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{web_});
  ASSERT_TRUE(settle_jobs());
}

TEST_F(FleetOps, SavingAServerPasswordScansThatServer) {
  sudo_tab_with_user("deploy");
  // A real unlock is needed here because the typed password is sealed with the master key before
  // being stored.
  unlock_for_real();
  state().cursor = 2;  // web1
  press(ch(U'p'));
  ASSERT_EQ(state().mode, Mode::ServerSudo);
  submit(U"sudo-pw");
  // Saving the password starts a scan of that server at once, which fails on ssh as the other
  // scans do.
  EXPECT_EQ(state().status, "Server password saved — scanning…");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{web_});
  ASSERT_TRUE(settle_jobs());
  EXPECT_TRUE(starts_with(server_row(tab_, web_).scan_error, "failed to launch ssh"));
}

TEST_F(FleetOps, OpeningTheVaultStartsTheKeyWorker) {
  ASSERT_TRUE(vault::set_master_password(db(), "master"));
  state().mode = Mode::Unlock;
  // A wrong master password leaves the key worker stopped; only the correct one starts it.
  submit(U"wrong");
  EXPECT_FALSE(app().jobs.key_worker_running());
  submit(U"master");
  EXPECT_EQ(state().status, "Unlocked.");
  ASSERT_TRUE(app().jobs.key_worker_running());

  executor::KeyJob job;
  job.endpoint = {web_, "10.0.0.5", "root", {}};
  job.script = executor::add_key_script("deploy", "ssh-ed25519 AAAAx");
  job.account = "deploy";
  job.key_body = "AAAAx";
  job.add = true;
  // The test marks web1 busy by hand, so that waiting for the busy set to empty also waits for the
  // queued job's result.
  state().busy_servers.insert(web_);
  ASSERT_TRUE(app().jobs.queue_key_job(std::move(job)));
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_TRUE(state().status.starts_with("Failed: failed to launch ssh")) << state().status;
}

TEST_F(FleetOps, AFirstMasterPasswordStartsTheKeyWorker) {
  // s then m starts setting a first master password; it is submitted twice, and on success the key
  // worker runs as it does after an unlock.
  press({ch(U's'), ch(U'm')});
  submit(U"first");
  submit(U"first");
  EXPECT_EQ(state().status, "Master password set. Actions enabled.");
  EXPECT_TRUE(app().jobs.key_worker_running());
}

}  // namespace
}  // namespace tarnwick::app
