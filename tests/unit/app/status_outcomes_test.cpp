// What a job's status text becomes when the job ends, two outcomes arriving together, the quit
// question's count, and the message log that keeps every status shown.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/core/status_log.hpp"
#include "unit/app/remote_fixture.hpp"

namespace tarnwick::app {
namespace {

using executor::ActionDone;
using executor::ActionKind;
using executor::ScanFinished;
using executor::Scanned;
using executor::ScanReport;
using term::KeyCode;
using testing::ch;
using testing::code;

// The status a scan leaves when its real jobs fail, as they do here because the test machine has
// no ssh; compared after every settle_jobs below.
constexpr const char* FAILED = "Scan failed on one or more servers (see the list).";

// Fixture with one tab of two servers, unlocked and loaded. Rows sort by name, so row 0 is db1 and
// row 1 is web1.
class StatusOutcomes : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    web_ = server(tab_, "web1", "10.0.0.5");
    db_ = server(tab_, "db1", "10.0.0.9");
    unlock();
    load();
    // Rows: db1, web1.
  }

  // The scan the application started, as the tag its results carry.
  executor::JobTag started_scan() {
    // Takes the tag of the first entry in app().scans, or the argument-less tag_of() when no scan
    // is recorded, so the fake results below are matched to whatever scan the key press started.
    return app().scans.empty() ? tag_of() : tag_of(app().scans.begin()->first);
  }
  // Sends one empty Scanned report per listed server and then ScanFinished, all under the running
  // scan's tag. drain() then processes them, so the assertion that follows sees the final outcome
  // text.
  void scans_succeed(std::vector<std::int64_t> servers) {
    const executor::JobTag tag = started_scan();
    for (std::int64_t id : servers) send_as(tag, Scanned{id, ScanReport{}});
    send_as(tag, ScanFinished{});
    drain();
  }

  std::int64_t tab_ = 0, web_ = 0, db_ = 0;
};

// Each scan key first shows its own started text. That text is then replaced by "Scan complete."
// on success, and by FAILED when the same key runs real jobs.
TEST_F(StatusOutcomes, EveryScanTextIsReplacedByItsOutcome) {
  struct Case {
    char32_t key;
    std::string started;
    std::vector<std::int64_t> servers;
  };
  // The cursor sits on row 0 (db1), so the lower-case single-server keys report only db_, while
  // the capital keys scan both servers.
  const std::vector<Case> cases{
      {U'c', "Scanning selected server…", {db_}},
      {U'f', "Checking updates on the selected server (slow)…", {db_}},
      {U'C', "Scanning 2 servers…", {db_, web_}},
      {U'F', "Full scan of 2 servers (with updates, slow)…", {db_, web_}},
  };
  for (const Case& c : cases) {
    // Reset on every case so each single-server key targets db1 again.
    state().cursor = 0;
    press(ch(c.key));
    EXPECT_EQ(state().status, c.started);
    scans_succeed(c.servers);
    EXPECT_EQ(state().status, "Scan complete.") << c.started;
    // The real jobs find no ssh: a failure replaces the text of a scan as well.
    press(ch(c.key));
    // Waits for the real jobs to end; the test stops here if they do not.
    ASSERT_TRUE(settle_jobs());
    EXPECT_EQ(state().status, FAILED) << c.started;
    // The failure also clears the scan_status the key set.
    EXPECT_FALSE(app().scan_status);
  }
}

// Tab sudo and a login user are set, and the vault is really unlocked, because sealing the typed
// password needs the master key.
TEST_F(StatusOutcomes, ASavedServerPasswordsScanEndsWithItsOutcome) {
  ASSERT_TRUE(store::set_tab_sudo(db(), tab_, true));
  ASSERT_TRUE(store::set_tab_user(db(), tab_, "deploy"));
  unlock_for_real();
  state().cursor = 1;  // web1
  press(ch(U'p'));
  ASSERT_EQ(state().mode, Mode::ServerSudo);
  submit(U"sudo-pw");
  EXPECT_EQ(state().status, "Server password saved — scanning…");
  scans_succeed({web_});
  EXPECT_EQ(state().status, "Scan complete.");
  // Lets the real scan that the save started finish, so no job is still running when the test
  // ends.
  ASSERT_TRUE(settle_jobs());
}

TEST_F(StatusOutcomes, AnAccountChangeAndItsRefreshAreShownTogether) {
  // Seeds JOB's tally as an account create on two servers and marks both busy. It then delivers
  // two successful ActionDone messages together and drains them, so the summary is written once
  // for the pair.
  const auto create_on_both = [&] {
    app().action_tallies[JOB] = ActionTally{ActionKind::AccountCreate, 2, 0, 0, {}};
    state().busy_servers = {web_, db_};
    send_all(ActionDone{web_, true, "", {}}, ActionDone{db_, true, "", {}});
    drain();
  };
  create_on_both();
  // "Refreshing…" shows that a follow-up scan of the changed servers started. Its outcome is later
  // joined to the summary with "; ".
  EXPECT_EQ(state().status, "Account create: 2 ok. Refreshing…");
  scans_succeed({web_, db_});
  EXPECT_EQ(state().status, "Account create: 2 ok; Scan complete.");
  ASSERT_TRUE(settle_jobs());  // the real refresh, which fails after

  // Second round without fake results: the real refresh fails and FAILED is appended to the same
  // summary.
  create_on_both();
  EXPECT_EQ(state().status, "Account create: 2 ok. Refreshing…");
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(state().status, "Account create: 2 ok; " + std::string(FAILED));

  // No refresh can start: why is said after the summary.
  state().filter = "nothing matches";
  // With a filter that matches nothing and the rows rebuilt, no server can be refreshed. The
  // reason follows the summary, and the busy marks are still cleared.
  model::rebuild_rows(state());
  create_on_both();
  EXPECT_EQ(state().status, "Account create: 2 ok; No active servers to scan (set passwords with p).");
  EXPECT_TRUE(state().busy_servers.empty());
}

TEST_F(StatusOutcomes, PingsEndWithHowManyAnswered) {
  // G pings both rows. With no ping program, both answers are unreachable once every tally is
  // gone.
  press(ch(U'G'));
  EXPECT_EQ(state().status, "Pinging 2 servers…");
  ASSERT_TRUE(settle([&] { return app().ping_tallies.empty(); }));
  EXPECT_EQ(state().status, "Ping: 0 reachable, 2 unreachable.") << "no ping program here";

  // Seeds JOB's tally to expect `servers` answers and sets the status to the job's own text, so
  // the outcome can replace it.
  const auto pinging = [&](std::size_t servers) {
    app().ping_tallies[JOB] = PingTally{servers, 0, 0, "Pinging 3 servers…"};
    state().status = "Pinging 3 servers…";
  };
  pinging(3);
  // Two of the three expected answers have arrived: the text stays until the count is reached.
  send_all(executor::Pinged{web_, true, 3}, executor::Pinged{db_, false, 0});
  drain();
  EXPECT_EQ(state().status, "Pinging 3 servers…");
  // The third server went meanwhile: its answer still ends the job.
  send(executor::Pinged{db_ + web_ + 100, true, 5});
  drain();
  EXPECT_EQ(state().status, "Ping: 2 reachable, 1 unreachable; 1 result dropped — rescan");
  EXPECT_TRUE(app().ping_tallies.empty());

  // A text that replaced the job's own stays.
  pinging(1);
  // Another text has replaced the job's own before the answer arrives. The outcome is not written,
  // but the tally is still removed.
  state().status = "Created tab 'x'.";
  send(executor::Pinged{web_, true, 3});
  drain();
  EXPECT_EQ(state().status, "Created tab 'x'.");
  EXPECT_TRUE(app().ping_tallies.empty());
}

// recount_quit_question only recounts while ConfirmQuit is open, and returns true only when the
// count changed. Nothing runs in the fixture, so 3 drops to 0 and a second call reports no change.
TEST_F(StatusOutcomes, TheQuitQuestionCountsWhatStillRuns) {
  state().key_changes_running = 3;
  EXPECT_FALSE(recount_quit_question(app())) << "no question open";
  EXPECT_EQ(state().key_changes_running, 3u);
  state().mode = Mode::ConfirmQuit;
  EXPECT_TRUE(recount_quit_question(app()));
  EXPECT_EQ(state().key_changes_running, 0u);
  EXPECT_FALSE(recount_quit_question(app())) << "unchanged";
}

// A status equal to the newest entry is not logged again: the entry at 101 keeps its time after
// 102. The same text after a different one is logged anew (104). So the log ends as first@104,
// second@103, first@101.
TEST(StatusLog, KeepsEachShownTextOnceNewestFirstUpToItsSize) {
  AppState state;
  log_status(state, 100);
  EXPECT_TRUE(state.message_log.empty()) << "an empty status is not a message";
  state.status = "first";
  log_status(state, 101);
  log_status(state, 102);
  state.status = "second";
  log_status(state, 103);
  state.status = "first";
  log_status(state, 104);
  ASSERT_EQ(state.message_log.size(), 3u);
  EXPECT_EQ(state.message_log[0].text, "first");
  EXPECT_EQ(state.message_log[0].at, 104);
  EXPECT_EQ(state.message_log[1].text, "second");
  EXPECT_EQ(state.message_log[2].at, 101);

  // After 250 more texts only the newest MESSAGE_LOG_SIZE remain. With message 249 at the front
  // and message 50 at the back, that is 200 entries.
  for (int i = 0; i < 250; ++i) {
    state.status = "message " + std::to_string(i);
    log_status(state, 200 + i);
  }
  ASSERT_EQ(state.message_log.size(), model::MESSAGE_LOG_SIZE);
  EXPECT_EQ(state.message_log.front().text, "message 249");
  EXPECT_EQ(state.message_log.back().text, "message 50");
}

// A new entry goes in front, so a scrolled index is moved down by one to keep pointing at the same
// text, while index 0 stays on the newest.
TEST(StatusLog, AScrolledLogKeepsShowingTheSameTexts) {
  AppState state;
  for (const char* text : {"a", "b", "c"}) {
    state.status = text;
    log_status(state, 1);
  }
  // Newest first: c, b, a, so index 1 is "b".
  state.message_log_scroll = 1;  // on "b"
  state.status = "d";
  log_status(state, 2);
  EXPECT_EQ(state.message_log[*state.message_log_scroll].text, "b");
  state.message_log_scroll = 0;  // at the top it shows the newest
  state.status = "e";
  log_status(state, 3);
  EXPECT_EQ(state.message_log_scroll, 0u);
}

class MessageLogKeys : public testing::PromptFixture {};

// message_log_scroll holds a value while the log is open and none when it is closed. Keys go to
// the log first: Down clamps at the oldest of three entries, and q and Esc only close it.
TEST_F(MessageLogKeys, OpenScrollAndCloseWithoutReachingTheMatrix) {
  tab("ops");
  load();
  for (const char* text : {"one", "two", "three"}) {
    state().status = text;
    log_status(state(), 1);
  }
  press(ch(U'L'));
  ASSERT_EQ(state().message_log_scroll, 0u);
  press(code(KeyCode::Down));
  press(code(KeyCode::Down));
  press(code(KeyCode::Down));
  EXPECT_EQ(state().message_log_scroll, 2u) << "stops at the oldest";
  press(code(KeyCode::Up));
  EXPECT_EQ(state().message_log_scroll, 1u);
  press(ch(U'q'));
  EXPECT_FALSE(state().message_log_scroll);
  EXPECT_FALSE(state().quit) << "q closed the log only";
  press(ch(U'L'));
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().message_log_scroll);
}

}  // namespace
}  // namespace tarnwick::app
