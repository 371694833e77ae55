// The history collector's questions and jobs, the heatmap opened from the stored history and
// its keys, and the homes audit filled by answers of its own job only.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "app/history/heatmap.hpp"
#include "app/homes/homes.hpp"
#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "unit/app/remote_fixture.hpp"

namespace tarnwick::app {
namespace {

using executor::ActionDone;
using term::KeyCode;
using testing::ch;
using testing::code;

// ingest_test.cpp, in the same program, takes ssh and ping off the search path.

class HistoryAndHomes : public testing::RemoteFixture {
 protected:
  // Two tabs: ops with web1 and db1, and lab with lab1, which is used to show that samples and
  // answers from another tab are left out.
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    web_ = server(tab_, "web1", "10.0.0.5");
    db_ = server(tab_, "db1", "10.0.0.9");
    other_tab_ = tab("lab");
    lab_ = server(other_tab_, "lab1", "10.0.9.1");
    load();
  }
  // Stores one day's sample for a server, with the second count always one above the security
  // count.
  void history(std::int64_t server_id, const std::string& date, std::int64_t security) {
    ASSERT_TRUE(store::upsert_history(db(), {server_id, date, security, security + 1, false}));
  }
  void sudo_tab_with_user(std::string_view user) {
    ASSERT_TRUE(store::set_tab_sudo(db(), tab_, true));
    ASSERT_TRUE(store::set_tab_user(db(), tab_, user));
    load();
  }
  std::int64_t tab_ = 0, web_ = 0, db_ = 0, other_tab_ = 0, lab_ = 0;
};

// The question captures the rows that match at the time it is asked, so under the "web" filter
// only web1 is a target.
TEST_F(HistoryAndHomes, CollectorQuestionsActOnTheServersTheyCaptured) {
  unlock();
  load();
  state().filter = "web";
  rebuild_rows(state());
  press({ch(U's'), ch(U'c')});
  ASSERT_EQ(state().mode, Mode::DeployCollector);
  ASSERT_TRUE(state().confirm_target());
  ASSERT_EQ(state().confirm_target()->servers.size(), 1u);
  EXPECT_EQ(state().confirm_target()->servers[0].id, web_);
  // Between question and answer the filter goes and another server arrives: the answer still
  // acts on web1 alone.
  state().filter.clear();
  // A server added after the question is not in the capture.
  server(tab_, "web2", "10.0.0.6");
  load();
  press(ch(U'y'));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().confirm_target());
  EXPECT_EQ(state().status, "Deploying collector to 1 server(s)…");
  EXPECT_EQ(state().busy_servers, std::set<std::int64_t>{web_});
  ASSERT_EQ(app().action_tallies.size(), 1u);
  EXPECT_EQ(app().action_tallies.begin()->second.kind, executor::ActionKind::CollectorDeploy);
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "Collector deploy: 0 ok, 1 failed.");
  // A failed deploy leaves collector_ok untouched and records the ssh failure in scan_error.
  EXPECT_EQ(server_row(tab_, web_).collector_ok, std::nullopt);  // failed: unchanged
  EXPECT_TRUE(server_row(tab_, web_).scan_error.value_or("").starts_with("failed to launch ssh"));

  // With no filter, the clear-spool question captures all 3 servers of the tab: web1, web2 and
  // db1.
  press(ch(U'x'));
  ASSERT_EQ(state().mode, Mode::ClearSpool);
  EXPECT_EQ(state().confirm_target()->servers.size(), 3u);
  // A captured server deleted meanwhile is left out.
  ASSERT_TRUE(store::delete_server(db(), db_));
  // db1 is deleted after the question, so the answer acts on the 2 captured servers that are still
  // stored, and db1 never becomes busy.
  load();
  press(ch(U'Y'));
  EXPECT_EQ(state().status, "Clearing history on 2 server(s)…");
  EXPECT_EQ(state().busy_servers.count(db_), 0u);
  ASSERT_TRUE(settle([&] { return state().busy_servers.empty(); }));
  EXPECT_EQ(state().status, "History clear: 0 ok, 2 failed.");
}

TEST_F(HistoryAndHomes, CollectorAnswersWithoutRunnableServersOrVault) {
  unlock();
  load();
  // Any other key is no; the capture goes with the question.
  press({ch(U's'), ch(U'c'), code(KeyCode::Enter)});
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().confirm_target());
  EXPECT_TRUE(state().busy_servers.empty());

  // Locked between question and answer: nothing runs.
  press(ch(U'c'));
  // Dropping the key between the question and the answer leaves the answer at the vault check,
  // with no tally opened.
  state().master_key.reset();
  load();
  press(ch(U'y'));
  EXPECT_EQ(state().status, NEEDS_MASTER);
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_TRUE(app().action_tallies.empty());

  // No active server: the question counts none, the answer runs nothing.
  unlock();
  // With sudo on and no passwords stored, the question captures zero servers and the answer
  // refuses with the runnable-servers text.
  sudo_tab_with_user("deploy");
  press(ch(U'x'));
  ASSERT_EQ(state().mode, Mode::ClearSpool);
  EXPECT_TRUE(state().confirm_target()->servers.empty());
  press(ch(U'y'));
  EXPECT_EQ(state().status, "No runnable servers (missing sudo passwords?).");
  EXPECT_TRUE(app().action_tallies.empty());
}

TEST_F(HistoryAndHomes, HeatmapOfTheMatchingServersFromEveryStoredSample) {
  // today is passed in, so the day totals below do not depend on the clock.
  const std::int64_t today = model::days_from_civil(2025, 3, 5);
  history(web_, "2025-03-05", 2);
  history(web_, "2025-03-04", 0);
  history(db_, "2025-03-05", 7);
  history(db_, "2025-3-5x", 9);     // does not parse: skipped
  history(lab_, "2025-03-05", 50);  // another tab
  state().filter = "web";
  rebuild_rows(state());
  // Subjects come from the matching rows (web1 only); samples come from every stored row of the
  // tab that parses: web1's two and db1's one, without the malformed date and without lab1.
  open_heatmap(app(), today);
  EXPECT_EQ(state().view, View::Heatmap);
  ASSERT_TRUE(state().heatmap);
  const model::HeatmapState& heatmap = *state().heatmap;
  EXPECT_EQ(heatmap.subjects, (std::vector<std::pair<std::int64_t, std::string>>{{web_, "web1"}}));
  EXPECT_EQ(heatmap.today, today);
  EXPECT_EQ(heatmap.selected, today);
  EXPECT_FALSE(heatmap.subject);
  EXPECT_EQ(heatmap.samples.size(), 3u);  // db1's are kept, never counted
  // Only web1 is a subject, so only its sample of 2 feeds today's totals, and db1's 7 is not
  // counted.
  EXPECT_EQ(model::day_totals(heatmap, today), (model::DayTotals{1, 1, 2}));
  // A filter typed afterwards changes nothing in the open heatmap.
  state().filter = "db";
  // Subjects are fixed when the heatmap opens, so a later filter leaves both subjects and totals
  // unchanged.
  rebuild_rows(state());
  EXPECT_EQ(state().heatmap->subjects.size(), 1u);
  EXPECT_EQ(model::day_totals(*state().heatmap, today), (model::DayTotals{1, 1, 2}));

  // Unreadable history: the view still opens, without samples.
  state().filter.clear();
  // With the table dropped, the read fails, yet the view opens with no samples and both unfiltered
  // ops servers as subjects.
  ASSERT_NO_THROW(db().db().exec("DROP TABLE history"));
  open_heatmap(app(), today);
  ASSERT_TRUE(state().heatmap);
  EXPECT_TRUE(state().heatmap->samples.empty());
  EXPECT_EQ(state().heatmap->subjects.size(), 2u);
}

TEST_F(HistoryAndHomes, HeatmapKeys) {
  // today is read between two clock readings, so the check holds even if the local day changes
  // while the key is handled.
  const std::time_t before = std::time(nullptr);
  press(ch(U'y'));
  ASSERT_EQ(state().view, View::Heatmap);
  ASSERT_TRUE(state().heatmap);
  const std::int64_t today = state().heatmap->today;
  EXPECT_GE(today, model::local_day(before));
  EXPECT_LE(today, model::local_day(std::time(nullptr)));

  // Left and Right move by 7 days and Up and Down by 1, within today minus 370 and today: 60 Lefts
  // stop at the lower bound, Down then Right gives 370 minus 1 minus 7 = 362, and Down at today
  // stays put.
  for (int i = 0; i < 60; ++i) press(code(KeyCode::Left));
  EXPECT_EQ(state().heatmap->selected, today - 370);
  press(code(KeyCode::Up));
  EXPECT_EQ(state().heatmap->selected, today - 370);
  press({code(KeyCode::Down), code(KeyCode::Right)});
  EXPECT_EQ(state().heatmap->selected, today - 362);
  for (int i = 0; i < 60; ++i) press(code(KeyCode::Right));
  EXPECT_EQ(state().heatmap->selected, today);
  press({code(KeyCode::Down), code(KeyCode::Up)});
  EXPECT_EQ(state().heatmap->selected, today - 1);

  // Subjects: db1 and web1 in tab order, then the whole tab again; backwards the other way.
  const std::vector<std::optional<std::size_t>> forward{0, 1, std::nullopt, 0};
  // Tab runs db1, web1, then the whole tab (nullopt), then wraps to db1; BackTab goes the other
  // way from where Tab stopped.
  for (const auto& expected : forward) {
    press(code(KeyCode::Tab));
    EXPECT_EQ(state().heatmap->subject, expected);
  }
  const std::vector<std::optional<std::size_t>> backward{std::nullopt, 1, 0, std::nullopt};
  for (const auto& expected : backward) {
    press(code(KeyCode::BackTab));
    EXPECT_EQ(state().heatmap->subject, expected);
  }
  // t returns the view to the whole tab, whatever subject is selected.
  press({code(KeyCode::Tab), ch(U't')});
  EXPECT_FALSE(state().heatmap->subject);
  press(ch(U'h'));  // not a heatmap key
  EXPECT_EQ(state().view, View::Heatmap);

  // y, q and Esc each close the view and drop its state; y reopens it before the next key is
  // tried.
  for (const term::Key& close : {ch(U'y'), ch(U'q'), code(KeyCode::Esc)}) {
    press(close);
    EXPECT_EQ(state().view, View::Main);
    EXPECT_FALSE(state().heatmap);
    press(ch(U'y'));
    ASSERT_EQ(state().view, View::Heatmap);
  }
}

// Without the vault, h stays on the main view and creates no audit.
TEST_F(HistoryAndHomes, HomesAuditNeedsTheVaultAndRunnableServers) {
  press(ch(U'h'));
  EXPECT_EQ(state().status, NEEDS_MASTER);
  EXPECT_EQ(state().view, View::Main);
  EXPECT_FALSE(state().homes);

  unlock();
  sudo_tab_with_user("deploy");
  // With no runnable server the view still opens, with an empty audit and no job, and the screen
  // shows the empty-audit message.
  press(ch(U'h'));
  EXPECT_EQ(state().view, View::Homes);
  ASSERT_TRUE(state().homes);
  EXPECT_EQ(state().homes->still_reporting, 0);
  EXPECT_TRUE(state().homes->entries.empty());
  EXPECT_EQ(state().status, "No runnable servers (missing sudo passwords?).");
  EXPECT_FALSE(app().homes_job);
  EXPECT_NE(screen().find("Nothing reported — are the servers active and unlocked?"),
            std::string::npos);
}

// By the expected list below: the line with an empty size field is left out, a 0 in the fourth
// field marks a missing home, a 1 in the last field marks busy, and an orphan takes its name from
// the last part of its path.
constexpr const char* WEB_ANSWER =
    "TARNWICK_HOME root\t0\t/root\t1\t52\t1741305600\t1\n"
    "TARNWICK_HOME alice\t1000\t/home/alice\t1\t1536\t1741305600\t0\n"
    "TARNWICK_HOME broken\t1001\t/home/broken\t1\t\t0\t0\n"
    "TARNWICK_HOME ghost\t1002\t/home/ghost\t0\t0\t0\t0\n"
    "TARNWICK_ORPHAN /home/olduser/\t20480\t\n"
    "TARNWICK_HOMES_DONE\n";
// One line ends in CRLF; the expected list shows its size parsed in full and busy not set.
constexpr const char* DB_ANSWER =
    "TARNWICK_HOME alice\t1000\t/home/alice\t1\t10\t0\t1\n"
    "TARNWICK_HOME root\t0\t/root\t1\t2097152\t0\t0\r\n"
    "TARNWICK_HOMES_DONE\n";

// Flattens each entry into one string of server, name, path, size and flags, so a whole list
// compares in one check.
std::vector<std::string> listed(const model::HomesAudit& audit) {
  std::vector<std::string> out;
  for (const model::HomesEntry& e : audit.entries) {
    out.push_back(e.server + " " + e.name + " " + e.path + " " + std::to_string(e.size_kb) +
                  (e.busy ? " busy" : "") + (e.missing ? " missing" : "") +
                  (e.orphan ? " orphan" : ""));
  }
  return out;
}

TEST_F(HistoryAndHomes, HomesAnswersInEitherOrderGiveOneSortedList) {
  unlock();
  load();
  press(ch(U'h'));
  EXPECT_EQ(state().view, View::Homes);
  EXPECT_EQ(state().status, "Measuring home directories on 2 server(s)…");
  ASSERT_TRUE(app().homes_job);
  EXPECT_EQ(state().homes->still_reporting, 2);
  const std::uint64_t first_job = *app().homes_job;

  // send_as feeds a result as if it came from the job with that tag, and drain() then handles the
  // queued events.
  send_as(tag_of(first_job), ActionDone{web_, true, WEB_ANSWER, {}});
  drain();
  EXPECT_EQ(state().homes->still_reporting, 1);
  // web1's answer gives 4 entries, because the line with the empty size is dropped.
  EXPECT_EQ(listed(*state().homes).size(), 4u);
  send_as(tag_of(first_job), ActionDone{db_, true, DB_ANSWER, {}});
  drain();
  EXPECT_EQ(state().homes->still_reporting, 0);
  EXPECT_EQ(state().status, "Homes audit: 2 ok.");
  // Sorted by server, then by name, whatever order the answers arrive in.
  const std::vector<std::string> expected{"db1 alice /home/alice 10 busy",
                                          "db1 root /root 2097152",
                                          "web1 alice /home/alice 1536",
                                          "web1 ghost /home/ghost 0 missing",
                                          "web1 olduser /home/olduser/ 20480 orphan",
                                          "web1 root /root 52 busy"};
  EXPECT_EQ(listed(*state().homes), expected);

  // r starts over; the same answers the other way round give the same list.
  press(ch(U'r'));
  // r starts a new job with a new id and empties the entries, with both servers reporting again.
  ASSERT_TRUE(app().homes_job);
  const std::uint64_t second_job = *app().homes_job;
  EXPECT_NE(second_job, first_job);
  EXPECT_TRUE(state().homes->entries.empty());
  EXPECT_EQ(state().homes->still_reporting, 2);
  send_as(tag_of(second_job), ActionDone{db_, true, DB_ANSWER, {}});
  send_as(tag_of(second_job), ActionDone{web_, true, WEB_ANSWER, {}});
  drain();
  EXPECT_EQ(listed(*state().homes), expected);

  // t twice: by account, then back to the first order; the selection goes to the top.
  press({code(KeyCode::Down), code(KeyCode::PageDown)});
  // Down then PageDown stops at 5, the last of 6 entries; PageUp goes back to the top.
  EXPECT_EQ(state().homes->scroll, 5u);
  press(code(KeyCode::PageUp));
  EXPECT_EQ(state().homes->scroll, 0u);
  // t groups by account, so both alice entries come first, and it resets the selection to 0; a
  // second t restores the first order.
  press({code(KeyCode::Down), ch(U't')});
  EXPECT_TRUE(state().homes->group_by_account);
  EXPECT_EQ(state().homes->scroll, 0u);
  EXPECT_EQ(listed(*state().homes).front(), "db1 alice /home/alice 10 busy");
  EXPECT_EQ(listed(*state().homes)[1], "web1 alice /home/alice 1536");
  press(ch(U't'));
  EXPECT_EQ(listed(*state().homes), expected);
}

TEST_F(HistoryAndHomes, AnswersOfAnotherAuditTabOrAClosedViewAreDropped) {
  unlock();
  load();
  press(ch(U'h'));
  const std::uint64_t first_job = *app().homes_job;
  press(ch(U'r'));
  const std::uint64_t second_job = *app().homes_job;
  // The replaced audit's answers neither fill the view nor count as reports.
  send_as(tag_of(first_job), ActionDone{web_, true, WEB_ANSWER, {}});
  // Answers of the replaced job fill nothing and count nothing, but their tally still writes its
  // summary and records the failure in db1's row.
  send_as(tag_of(first_job), ActionDone{db_, false, "", std::string("timed out")});
  drain();
  EXPECT_TRUE(state().homes->entries.empty());
  EXPECT_EQ(state().homes->still_reporting, 2);
  EXPECT_EQ(state().status, "Homes audit: 1 ok, 1 failed.");  // its own summary still comes
  EXPECT_EQ(server_row(tab_, db_).scan_error, "timed out");

  // An answer about a server that is not in the current tab is dropped, but counted.
  send_as(tag_of(second_job), ActionDone{lab_, true, WEB_ANSWER, {}});
  // An answer about lab1, which is not in this tab, is dropped but still lowers still_reporting.
  drain();
  EXPECT_TRUE(state().homes->entries.empty());
  EXPECT_EQ(state().homes->still_reporting, 1);
  // A failed answer only counts.
  send_as(tag_of(second_job), ActionDone{web_, false, "", std::string("sudo password rejected")});
  drain();
  EXPECT_TRUE(state().homes->entries.empty());
  EXPECT_EQ(state().homes->still_reporting, 0);

  // Closed: later answers of its job go nowhere, a new view starts empty.
  press(code(KeyCode::Esc));
  // Closing clears homes_job, so the job's later answers find no audit, and a new view does not
  // accept answers from the old job.
  press(ch(U'h'));
  ASSERT_TRUE(app().homes_job);
  const std::uint64_t third_job = *app().homes_job;
  press(code(KeyCode::Esc));
  EXPECT_EQ(state().view, View::Main);
  EXPECT_FALSE(state().homes);
  EXPECT_FALSE(app().homes_job);
  send_as(tag_of(third_job), ActionDone{web_, true, WEB_ANSWER, {}});
  drain();
  EXPECT_FALSE(state().homes);
  press(ch(U'h'));
  send_as(tag_of(third_job), ActionDone{db_, true, DB_ANSWER, {}});
  drain();
  EXPECT_TRUE(state().homes->entries.empty());
  EXPECT_EQ(state().homes->still_reporting, 2);
  press(ch(U'q'));
  EXPECT_EQ(state().view, View::Main);
  // h on the homes view closes it, so h twice ends on the main view.
  press({ch(U'h'), ch(U'h')});
  EXPECT_EQ(state().view, View::Main);
  EXPECT_FALSE(state().homes);
}

}  // namespace
}  // namespace tarnwick::app
