// The audit trail of changes queued from the interface (against runners that find no ssh) and
// the audit panel; the fleet tests read the lines of changes made on real servers.
#include "app/audit/audit_trail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/audit/audit_panel.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "audit/log_file.hpp"
#include "store/queries.hpp"
#include "unit/app/remote_fixture.hpp"

namespace tarnwick::app {
namespace {

using testing::ch;
using testing::code;

// Key body stored under the keyring name "ops::laptop"; the key-add entries are expected to name
// that key, not this body.
constexpr const char* LAPTOP = "AAAAC3NzaC1lZDI1NTE5AAAAILaptop+Key/Body";

class AuditTrail : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    for (int i = 1; i <= 3; ++i) {
      servers_.push_back(server(tab_, "a" + std::to_string(i), "10.0.0." + std::to_string(i)));
      user(servers_.back(), "deploy");
    }
    keyring_key("ops::laptop", LAPTOP, "me@laptop");
    unlock_for_real();
    ASSERT_TRUE(app().jobs.start_key_worker());
    // Replaces the log AppFixture set up so these tests read, and can block, the folder at
    // dir()/audit.
    app().audit_log = audit::Log(dir() / "audit");
  }
  // Moves the cursor to the first Account row of servers_[i]; if no row matches, the test fails,
  // and an index past servers_ throws from at().
  void select_account(std::size_t i) {
    for (std::size_t r = 0; r < state().rows.size(); ++r) {
      const Row& row = state().rows[r];
      if (row.kind == RowKind::Account && row.server_id == servers_.at(i)) {
        state().cursor = r;
        return;
      }
    }
    FAIL() << "no account row on server " << i;
  }
  // The log's lines, oldest first.
  std::vector<audit::Entry> lines() {
    // newest gives at most 1000 entries, newest first, so reversing them gives oldest first; a
    // read error is a non-fatal failure and yields an empty list.
    auto newest = app().audit_log.newest(1000);
    EXPECT_TRUE(newest) << newest.error().chain();
    if (!newest) return {};
    return std::vector<audit::Entry>(newest->rbegin(), newest->rend());
  }
  // Polled by settle until no server is busy, no key job is waiting and no scan is in progress.
  bool settled() {
    return settle([&] {
      return state().busy_servers.empty() && app().jobs.key_jobs_pending() == 0 &&
             !state().scan_progress;
    });
  }

  std::int64_t tab_ = 0;
  std::vector<std::int64_t> servers_;
};

// Three changes each fail because the runners find no ssh, so they give six lines in pairs: even
// indexes are Queued and odd ones are Failed with the launch error.
TEST_F(AuditTrail, EachActionKindIsToldQueuedThenFailedWithWhatItNames) {
  select_account(0);
  press(ch(U'o'));
  submit(U"docker");
  ASSERT_TRUE(settled());
  press(ch(U'o'));
  submit(U"-docker");
  ASSERT_TRUE(settled());
  state().cursor = 0;
  press(ch(U'b'));
  press(ch(U'y'));
  ASSERT_TRUE(settled());
  // Only the reboot, the group add and the group remove reach the log, which is why exactly six
  // lines are expected.
  press(ch(U'h'));  // the homes audit only reads: not told
  ASSERT_TRUE(settled());

  const std::vector<audit::Entry> told = lines();
  ASSERT_EQ(told.size(), 6u);
  const struct {
    const char* action;
    std::optional<std::string> account;
    std::optional<std::string> group;
  } expected[] = {
      {"group-add", "deploy", "docker"},
      {"group-remove", "deploy", "docker"},
      {"reboot", std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& want = expected[i / 2];
    EXPECT_EQ(told[i].action, want.action);
    EXPECT_EQ(told[i].account, want.account);
    EXPECT_EQ(told[i].group, want.group);
    EXPECT_EQ(told[i].server, "a1");
    EXPECT_EQ(told[i].address, "10.0.0.1");
    EXPECT_EQ(told[i].tab, "ops");
    EXPECT_EQ(told[i].key, std::nullopt);
    EXPECT_EQ(told[i].outcome, i % 2 == 0 ? audit::Outcome::Queued : audit::Outcome::Failed);
    if (i % 2 == 1) {
      ASSERT_TRUE(told[i].error);
      EXPECT_TRUE(told[i].error->starts_with("failed to launch ssh")) << *told[i].error;
    }
  }
}

// A followed by y queues key-add jobs on the three servers, and all of them are cancelled at once.
// There are six lines, three of them Queued, so every job is expected to be cancelled before it
// starts.
TEST_F(AuditTrail, QueuedKeyChangesCancelledBeforeTheyStartAreToldCancelled) {
  select_account(0);
  press(ch(U'A'));
  press(ch(U'y'));
  const std::size_t cancelled =
      app().jobs.cancel_key_jobs([](const executor::KeyJob&) { return true; });
  // audit_pending empties once every queued change has had its outcome written.
  ASSERT_TRUE(settle([&] { return app().audit_pending.empty(); }));
  const std::vector<audit::Entry> told = lines();
  ASSERT_EQ(told.size(), 6u);
  std::size_t queued = 0;
  std::size_t said_cancelled = 0;
  for (const audit::Entry& entry : told) {
    EXPECT_EQ(entry.action, "key-add");
    EXPECT_EQ(entry.key, "ops::laptop");
    if (entry.outcome == audit::Outcome::Queued) ++queued;
    if (entry.outcome == audit::Outcome::Cancelled) {
      ++said_cancelled;
      EXPECT_EQ(entry.error, "cancelled before it started");
    }
  }
  EXPECT_EQ(queued, 3u);
  EXPECT_EQ(said_cancelled, cancelled);
  EXPECT_TRUE(app().audit_pending.empty());
}

TEST_F(AuditTrail, AnOutcomeOfAnEarlierGenerationIsStillTold) {
  state().cursor = 0;
  press(ch(U'b'));
  press(ch(U'y'));
  // The app stops tracking the running reboot job, yet once the job ends and its events drain, its
  // Failed outcome still follows the Queued line.
  forget_running_jobs(app());
  ASSERT_TRUE(settle([&] { return !app().jobs.running(); }));
  drain_events(app());
  const std::vector<audit::Entry> told = lines();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].outcome, audit::Outcome::Failed);
}

TEST_F(AuditTrail, ChangesWaitingWhenTheProgramEndsAreToldCancelled) {
  audit::Entry intent;
  intent.time = "2026-12-14T15:53:08Z";
  intent.action = "key-add";
  intent.server = "a1";
  // Registers a pending outcome under job id 999 for servers_[0]. take_unfinished then turns it
  // into a Cancelled entry that keeps the intent's server and empties audit_pending.
  expect_outcome(app(), 999, servers_[0], intent);
  const std::vector<audit::Entry> unfinished = take_unfinished(app());
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_EQ(unfinished[0].outcome, audit::Outcome::Cancelled);
  EXPECT_EQ(unfinished[0].error, "the program ended before its outcome was known");
  EXPECT_EQ(unfinished[0].server, "a1");
  EXPECT_TRUE(app().audit_pending.empty());
}

TEST_F(AuditTrail, AnUnwritableLogStopsAFillDownBeforeAnythingIsQueued) {
  // Because a plain file sits where the log folder goes, both the key fill-down and the reboot are
  // refused before any job, busy mark or tally exists.
  tarnwick::testing::write_file(dir() / "audit", "");  // a file where the folder goes
  select_account(0);
  press(ch(U'A'));
  press(ch(U'y'));
  EXPECT_TRUE(state().status.starts_with("Not done: the audit log cannot be written: "))
      << state().status;
  EXPECT_EQ(app().jobs.key_jobs_pending(), 0u);
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_TRUE(app().audit_pending.empty());

  state().cursor = 0;
  press(ch(U'b'));
  press(ch(U'y'));
  EXPECT_TRUE(state().status.starts_with("Not done: the audit log cannot be written: "));
  EXPECT_TRUE(app().action_tallies.empty());
  EXPECT_TRUE(state().busy_servers.empty());
}

TEST_F(AuditTrail, ThePanelShowsTheLogNewestFirstFilteredAndFollowsNewLines) {
  state().cursor = 0;
  press(ch(U'b'));
  press(ch(U'y'));
  ASSERT_TRUE(settled());
  press(ch(U'J'));
  ASSERT_TRUE(state().audit_panel);
  // Newest first: the reboot's Failed line sits above its Queued line.
  ASSERT_EQ(state().audit_panel->rows.size(), 2u);
  EXPECT_EQ(state().audit_panel->rows[0].outcome, "failed");
  EXPECT_EQ(state().audit_panel->rows[1].outcome, "queued");
  EXPECT_EQ(state().audit_panel->rows[1].server, "a1");

  // A change made while it is open shows at its top (here, one from elsewhere than the matrix).
  const store::Server* second = state().tab_server(servers_[1]);
  ASSERT_NE(second, nullptr);
  // The job is started directly rather than through the matrix keys, and the open panel shows its
  // Queued line at the top without being reopened.
  ASSERT_GT(start_action_job(app(), ActionKind::Reboot, "true", "", {second}, "Rebooting"), 0u);
  EXPECT_EQ(state().audit_panel->rows.size(), 3u);
  EXPECT_EQ(state().audit_panel->rows[0].server, "a2");
  ASSERT_TRUE(settled());

  press(ch(U'/'));
  // The filter typed as A2 matches server a2, so matching ignores case; a2's Queued line and its
  // outcome line remain.
  type(U"A2");
  press(code(term::KeyCode::Enter));
  const std::vector<const model::AuditRow*> shown =
      model::filtered_audit_rows(*state().audit_panel, state().filter);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]->server, "a2");
  EXPECT_TRUE(state().audit_panel) << "typing the filter kept it open";
  // Esc closes the panel only; the program does not quit.
  press(code(term::KeyCode::Esc));
  EXPECT_FALSE(state().audit_panel);
  EXPECT_FALSE(state().quit);
}

TEST_F(AuditTrail, APanelOverAnUnreadableLogSaysWhy) {
  // A directory at the log file's path makes the read fail, so the panel opens with no rows and
  // carries the error.
  std::filesystem::create_directories(dir() / "audit" / "audit.log");
  press(ch(U'J'));
  ASSERT_TRUE(state().audit_panel);
  EXPECT_TRUE(state().audit_panel->rows.empty());
  ASSERT_TRUE(state().audit_panel->error);
}

}  // namespace
}  // namespace tarnwick::app
