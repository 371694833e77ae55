// Job results applied to a real store: scans, actions, key changes and pings.
#include "app/jobs/ingest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/jobs/ingest_results.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "app/servers/health.hpp"
#include "app/servers/server_info.hpp"
#include "executor/parsers.hpp"
#include "store/key_body.hpp"
#include "unit/app/remote_fixture.hpp"

namespace tarnwick::app {
namespace {

using executor::ActionDone;
using executor::ActionKind;
using executor::KeyFailed;
using executor::KeyOk;
using executor::KeyRejected;
using executor::Pinged;
using executor::ScanFailed;
using executor::ScanFinished;
using executor::Scanned;
using executor::ScanReport;

const auto* const no_remote_programs =
    ::testing::AddGlobalTestEnvironment(new testing::NoRemotePrograms);

ScanReport report(std::vector<std::pair<std::string, std::string>> facts,
                  std::vector<executor::ReportedUser> users = {},
                  std::vector<executor::HistoryRow> history = {}) {
  return ScanReport{std::move(facts), std::move(users), std::move(history)};
}

// Table-driven check of scan_columns: each case gives the facts sent in and the reboot flag,
// update counts, last update date and collector flag expected out. The case name is streamed into
// every expectation, so a failure names its row.
TEST(ScanColumns, ReportValuesBecomeColumnValues) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> facts;
    // Expected reboot flag. In the cases "1" gives true, "0" and "yes" give false, and an empty
    // value gives nullopt.
    std::optional<bool> reboot;
    std::optional<std::int64_t> updates;  // nullopt: the update columns are left alone
    std::int64_t security;
    std::optional<std::string> last_update;
    std::optional<bool> collector;
  };
  // Trace of the rows. Update columns exist only when "updates" is present. A missing "security"
  // becomes 0. Whitespace is trimmed, so " 7 " gives 7 and " 2\t" gives 2. Text such as "many" and
  // a blank count also become 0. An empty last_update becomes nullopt. With a repeated key, the
  // earlier "1" beats the later "0".
  const std::vector<Case> cases{
      {"light scan", {{"os_name", "Debian"}, {"reboot", "0"}}, false, {}, 0, {}, {}},
      {"no apt-get", {{"reboot", ""}, {"collector", "1"}}, {}, {}, 0, {}, true},
      {"12 without security", {{"updates", "12"}, {"last_update", ""}}, {}, 12, 0, {}, {}},
      {"trimmed values",
       {{"updates", " 7 "}, {"security", " 2\t"}, {"last_update", " 2026-03-01 "}},
       {},
       7,
       2,
       "2026-03-01",
       {}},
      {"invalid numbers", {{"updates", "many"}, {"security", "x"}}, {}, 0, 0, {}, {}},
      {"blank updates count", {{"updates", "  "}}, {}, 0, 0, {}, {}},
      {"reboot flag words", {{"reboot", "yes"}, {"collector", "0"}}, false, {}, 0, {}, false},
      {"first fact wins", {{"reboot", "1"}, {"reboot", "0"}}, true, {}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    const ScanColumns columns = scan_columns(report(c.facts));
    EXPECT_EQ(columns.facts.reboot, c.reboot) << c.what;
    EXPECT_EQ(columns.updates.has_value(), c.updates.has_value()) << c.what;
    // Fields are compared only when both sides hold update columns. A presence mismatch is already
    // reported by the line above, and dereferencing an empty optional would be undefined.
    if (columns.updates && c.updates) {
      EXPECT_EQ(columns.updates->updates, *c.updates) << c.what;
      EXPECT_EQ(columns.updates->security_updates, c.security) << c.what;
      EXPECT_EQ(columns.updates->last_update, c.last_update) << c.what;
    }
    EXPECT_EQ(columns.collector_ok, c.collector) << c.what;
  }
  // Text facts apart from the table. An absent key stays nullopt, but an empty string is stored as
  // empty. last_update in the table behaves differently: there an empty value becomes nullopt.
  const ScanColumns facts = scan_columns(report({{"os_version", ""}, {"kernel", "6.1"}}));
  EXPECT_EQ(facts.facts.os_name, std::nullopt);
  EXPECT_EQ(facts.facts.os_version, "");  // an empty value is a value
  EXPECT_EQ(facts.facts.kernel, "6.1");
}

// key_body_of skips any options before the key type and returns the field after it. Quoted option
// values may hold spaces and escaped quotes without splitting the line into more fields.
TEST(ScanColumns, KeyBodyIsTheFieldAfterTheKeyType) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ssh-ed25519 AAAAbody me@laptop", "AAAAbody"},
      {"\tssh-ed25519   AAAAx", "AAAAx"},
      {"from=\"10.0.0.1\" ssh-rsa AAAArsa", "AAAArsa"},
      {"from=\"10.0.0.0/8\" ssh-ed25519 AAAAopt alice", "AAAAopt"},
      {"command=\"echo hi\" ssh-rsa AAAAcmd", "AAAAcmd"},
      {"no-pty,command=\"say \\\"a b\\\"\",from=\"x\" ecdsa-sha2-nistp256 AAAAecdsa c",
       "AAAAecdsa"},
      {"restrict sk-ssh-ed25519@openssh.com AAAAsk", "AAAAsk"},
      {"ssh-ed25519-cert-v01@openssh.com AAAAcert", "AAAAcert"},
      // No recognisable key type: the second word, as before.
      {"some words here", "words"},
      {"command=\"unterminated ssh-rsa AAAAx", "ssh-rsa"},
      {"lonely", ""},
      {"", ""},
  };
  for (const auto& [line, body] : cases) EXPECT_EQ(store::key_body_of(line), body) << line;
}

// Each test starts with one tab "ops" holding web1 and db1, and the state loaded from the store.
// web1 already has one account with one authorized key.
class Ingest : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    tab_ = tab("ops");
    web_ = server(tab_, "web1", "10.0.0.5");
    db_ = server(tab_, "db1", "10.0.0.9");
    // olduser's key lets later tests tell the two scan outcomes apart: a successful scan replaces
    // accounts, while a failed one keeps this single account.
    const std::int64_t old = user(web_, "olduser");
    authorized(old, "AAAAold", "ssh-ed25519 AAAAold old@x");
    unlock();
    // The state is loaded after unlocking so it mirrors the seeded rows. Tests that write the
    // store directly call load() again.
    load();
  }

  std::int64_t tab_ = 0, web_ = 0, db_ = 0;
};

// A light scan carries no "updates" or "collector" fact. It overwrites the OS fields, keeps the
// stored update counts and collector flag, clears the earlier scan error and frees the server.
TEST_F(Ingest, LightScanStoresFactsAndKeepsTheUpdateColumns) {
  ASSERT_TRUE(store::set_server_updates(db(), web_, 7, 2, "2026-01-02"));
  ASSERT_TRUE(store::set_server_collector(db(), web_, false));
  ASSERT_TRUE(store::set_server_scan_error(db(), web_, "earlier failure"));
  // The server is marked busy as a running scan would be. The emptiness check below then shows
  // that ingesting the result releases it.
  state().busy_servers.insert(web_);
  send(Scanned{web_, report({{"os_name", "Debian GNU/Linux"},
                             {"os_version", "12"},
                             {"kernel", "6.1.0"},
                             {"arch", "x86_64"},
                             {"reboot", "1"}})});
  drain();
  const store::ServerRow row = server_row(tab_, web_);
  EXPECT_EQ(row.os_name, "Debian GNU/Linux");
  EXPECT_EQ(row.os_version, "12");
  EXPECT_EQ(row.kernel, "6.1.0");
  EXPECT_EQ(row.arch, "x86_64");
  EXPECT_EQ(row.reboot, true);
  EXPECT_EQ(row.updates, 7);
  EXPECT_EQ(row.security_updates, 2);
  EXPECT_EQ(row.last_update, "2026-01-02");
  EXPECT_EQ(row.collector_ok, false);
  EXPECT_EQ(row.scan_error, std::nullopt);
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_EQ(state().status, "");  // a scanned server sets no text of its own
  // The loaded fleet shows it without another reload.
  EXPECT_EQ(state().tabs[0].servers[1].os_name, "Debian GNU/Linux");
}

TEST_F(Ingest, FullScanStoresUpdatesAndCollector) {
  // No apt-get: the update columns stay, the collector state is stored.
  ASSERT_TRUE(store::set_server_updates(db(), web_, 3, 1, "2026-01-02"));
  send(Scanned{web_, report({{"collector", "1"}})});
  // 12 updates without a security fact, and an empty date.
  send(Scanned{db_, report({{"updates", "12"}, {"last_update", ""}, {"collector", "0"}})});
  drain();
  const store::ServerRow web = server_row(tab_, web_);
  EXPECT_EQ(web.updates, 3);
  EXPECT_EQ(web.security_updates, 1);
  EXPECT_EQ(web.collector_ok, true);
  EXPECT_EQ(web.os_name, std::nullopt);  // missing facts are written as NULL
  const store::ServerRow dbs = server_row(tab_, db_);
  EXPECT_EQ(dbs.updates, 12);
  EXPECT_EQ(dbs.security_updates, 0);
  EXPECT_EQ(dbs.last_update, std::nullopt);
  EXPECT_EQ(dbs.collector_ok, false);
}

TEST_F(Ingest, AccountsAreReplacedWithTheirKeyLines) {
  send(Scanned{web_, report({}, {{"alice",
                                  {"ssh-ed25519 AAAAalice alice@laptop",
                                   "from=\"10.0.0.1\" ssh-rsa AAAArsa", "lonely"}},
                                 {"bob", {}}})});
  drain();
  // Each account is printed as "name:" followed by "[body]=line" per key. "lonely" has no type
  // field, so its body is empty. olduser is gone, replaced by the reported accounts.
  EXPECT_EQ(stored_accounts(web_),
            (std::vector<std::string>{
                "alice: [AAAAalice]=ssh-ed25519 AAAAalice alice@laptop [AAAArsa]=from=\"10.0.0.1\" "
                "ssh-rsa AAAArsa []=lonely",
                "bob:"}));
  // The matrix rows follow: web1 with alice and bob, db1 without accounts.
  EXPECT_EQ(state().rows.size(), 4u);

  // A later scan that reports no users deletes every account on web1 and their keys. Only the two
  // server rows are left in the matrix.
  send(Scanned{web_, report({{"os_name", "Debian"}})});
  drain();
  EXPECT_TRUE(stored_accounts(web_).empty());
  EXPECT_TRUE(must(store::load_all_authorized_keys(db())).empty());
  EXPECT_EQ(state().rows.size(), 2u);
}

// 2026-01-01 is stored beforehand. The report sends 2026-01-02 twice, and the later sample (3, 6,
// true) replaces the earlier one. 01-01 is not in the report and stays. Samples come back in date
// order.
TEST_F(Ingest, HistorySamplesAreUpsertedTheLaterOneWinning) {
  ASSERT_TRUE(store::upsert_history(db(), {web_, "2026-01-01", 4, 9, false}));
  send(Scanned{web_, report({{"collector", "1"}}, {},
                            {{"2026-01-02", 1, 5, false},
                             {"2026-01-03", 0, 2, true},
                             {"2026-01-02", 3, 6, true}})});
  drain();
  const std::vector<store::HistorySample> samples = must(store::load_history(db(), web_));
  EXPECT_EQ(samples, (std::vector<store::HistorySample>{{web_, "2026-01-01", 4, 9, false},
                                                        {web_, "2026-01-02", 3, 6, true},
                                                        {web_, "2026-01-03", 0, 2, true}}));
}

TEST_F(Ingest, AFailedScanKeepsThePreviousDataAndItsTextOutlivesTheScan) {
  ASSERT_TRUE(store::set_server_facts(db(), web_, {"Debian", "12", "6.1", "arm64", false}));
  load();
  state().status = "Scanning 2 servers…";
  state().busy_servers = {web_, db_};
  state().scan_progress = model::ScanProgress{0, 2};
  // The failure and its progress step arrive in one batch. The status becomes the generic failure
  // text, and the progress count moves to 1.
  send_all(ScanFailed{web_, "ssh: connect to host 10.0.0.5 port 22: Connection refused"},
           executor::ScanProgress{1, 2});
  drain();
  EXPECT_EQ(state().status, "Scan failed on one or more servers (see the list).");
  EXPECT_EQ(state().scan_progress->done, 1u);
  // Even after the second server succeeds and the scan finishes, the failure text stays. The
  // progress and the busy set are cleared.
  send_all(Scanned{db_, report({})}, executor::ScanProgress{2, 2}, ScanFinished{});
  drain();
  EXPECT_EQ(state().status, "Scan failed on one or more servers (see the list).");
  EXPECT_FALSE(state().scan_progress);
  EXPECT_TRUE(state().busy_servers.empty());
  // The failed server keeps the facts written before the scan and its one account. Its scan_error
  // holds the ssh message verbatim, and the loaded tab shows the same error.
  const store::ServerRow row = server_row(tab_, web_);
  EXPECT_EQ(row.scan_error, "ssh: connect to host 10.0.0.5 port 22: Connection refused");
  EXPECT_EQ(row.os_name, "Debian");
  EXPECT_EQ(row.arch, "arm64");
  EXPECT_EQ(stored_accounts(web_).size(), 1u);
  EXPECT_EQ(state().tabs[0].servers[1].scan_error, row.scan_error);

  // A later scan of that server clears the failure; a light scan ends with "Scan complete.".
  app().scan_status = state().status = "Scanning selected server…";
  send_all(Scanned{web_, report({})}, executor::ScanProgress{1, 1}, ScanFinished{});
  drain();
  EXPECT_EQ(server_row(tab_, web_).scan_error, std::nullopt);
  EXPECT_EQ(state().status, "Scan complete.");

  // A text the scan did not show stays when it ends, and so does any text that replaced the
  // scan's own.
  state().status = "Checking updates on the selected server (slow)…";
  send_all(Scanned{web_, report({})}, ScanFinished{});
  drain();
  EXPECT_EQ(state().status, "Checking updates on the selected server (slow)…");
  // scan_status names the scan's text while the status shows a different one. This is the case of
  // a text that replaced the scan's own, and it survives ScanFinished.
  app().scan_status = "Scanning selected server…";
  state().status = "Pinging selected server…";
  send_all(Scanned{web_, report({})}, ScanFinished{});
  drain();
  EXPECT_EQ(state().status, "Pinging selected server…");
}

TEST_F(Ingest, ProgressNeverStepsBack) {
  // Total 3 for the job. The later report of 1 arrives after 2 and is ignored, so done stays 2.
  // Only a higher count (3) moves it on.
  note_scan_started(app(), JOB, 3);
  send_all(executor::ScanProgress{2, 3}, executor::ScanProgress{1, 3});
  drain();
  EXPECT_EQ(state().scan_progress->done, 2u);
  send(executor::ScanProgress{3, 3});
  drain();
  EXPECT_EQ(state().scan_progress->done, 3u);
}

// Two scan jobs, tagged separately. When FIRST finishes, the progress shows only SECOND's 1 of 2
// and the status is kept, because a scan is still running. Only the last finish writes "Scan
// complete.".
TEST_F(Ingest, OverlappingScansCountTogetherAndFinishSeparately) {
  constexpr std::uint64_t FIRST = 1;
  constexpr std::uint64_t SECOND = 2;
  note_scan_started(app(), FIRST, 3);
  note_scan_started(app(), SECOND, 2);
  app().scan_status = state().status = "Scanning 2 servers…";
  send_as(tag_of(FIRST), executor::ScanProgress{3, 3});
  send_as(tag_of(SECOND), executor::ScanProgress{1, 2});
  send_as(tag_of(FIRST), ScanFinished{});
  drain();
  ASSERT_TRUE(state().scan_progress);
  EXPECT_EQ(state().scan_progress->done, 1u);  // the second scan's own count is left
  EXPECT_EQ(state().scan_progress->total, 2u);
  EXPECT_EQ(state().status, "Scanning 2 servers…");
  send_as(tag_of(SECOND), executor::ScanProgress{2, 2});
  send_as(tag_of(SECOND), ScanFinished{});
  drain();
  EXPECT_FALSE(state().scan_progress);
  EXPECT_EQ(state().status, "Scan complete.");
}

TEST_F(Ingest, AScanOfTheServerInTheInfoPaneRefreshesIt) {
  ASSERT_TRUE(store::upsert_history(db(), {web_, "2026-01-01", 2, 9, false}));
  // Cursor row 1 is web1. Before any scan the pane shows "unknown" for the OS and 1 day, from the
  // single stored history sample.
  state().cursor = 1;  // web1 (after db1)
  open_info_pane(app());
  ASSERT_TRUE(state().info());
  ASSERT_EQ(state().info()->server_id, web_);
  EXPECT_EQ(state().info()->os, "unknown");
  EXPECT_EQ(state().info()->days, 1);

  // Another server's scan leaves the pane as it was.
  send(Scanned{db_, report({{"os_name", "Alpine"}})});
  drain();
  EXPECT_EQ(state().info()->os, "unknown");

  send(Scanned{web_, report({{"os_name", "Debian"}, {"os_version", "12"}, {"collector", "1"}}, {},
                            {{"2026-01-02", 0, 1, false}, {"2026-01-03", 5, 6, false}})});
  drain();
  // The OS shown joins name and version with a space. The two new samples bring the days to 3, and
  // debt_days comes out as 2 from these samples.
  EXPECT_EQ(state().info()->os, "Debian 12");
  EXPECT_EQ(state().info()->collector, true);
  EXPECT_EQ(state().info()->days, 3);
  EXPECT_EQ(state().info()->debt_days, 2);
}

// Each case seeds a tally for JOB expecting as many results as it lists. The status stays "before"
// until the last result and then becomes the summary. A zero failure count is left out of the
// text, and an account create appends " Refreshing…".
TEST_F(Ingest, ActionSummaries) {
  struct Result {
    std::int64_t server;
    bool ok;
    std::string out;
    std::optional<std::string> error;
  };
  struct Case {
    ActionKind kind;
    std::vector<Result> results;
    std::string summary;
  };
  const std::string refused = "TARNWICK_OK action=userdel refused=keys_present\n";
  const std::vector<Case> cases{
      {ActionKind::Reboot,
       {{1, true, "TARNWICK_OK\n", {}}, {2, true, "TARNWICK_OK\n", {}}, {3, true, "x", {}}},
       "Reboot: 3 ok."},
      {ActionKind::GroupChange,
       {{1, false, "", "sudo password rejected"}},
       "Group change: 0 ok, 1 failed."},
      {ActionKind::AccountCreate,
       {{1, true, "", {}}, {2, false, "", "boom"}, {3, false, "", "bang"}},
       "Account create: 1 ok, 2 failed. Refreshing…"},
      {ActionKind::HistoryClear, {{1, true, "", {}}}, "History clear: 1 ok."},
  };
  for (const Case& c : cases) {
    // The tally's second field is the number of results expected before summarising. The next two
    // are the ok and failed counts, which start at 0.
    app().action_tallies[JOB] =
        ActionTally{c.kind, static_cast<std::int64_t>(c.results.size()), 0, 0, {}};
    state().status = "before";
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      const Result& r = c.results[i];
      send(ActionDone{r.server, r.ok, r.out, r.error});
      drain();
      if (i + 1 < c.results.size()) {
        EXPECT_EQ(state().status, "before");
      }
    }
    EXPECT_EQ(state().status, c.summary);
    EXPECT_FALSE(app().action_tallies.contains(JOB));
    // settle_jobs waits for jobs still running. For the account-create case that is the refresh
    // scan the summary announces.
    EXPECT_TRUE(settle_jobs());  // the refresh scan of an account job
  }
  // This tally has 1 ok, 1 failed and two refusals with different reasons. Only the first
  // refusal's reason appears in the text.
  ActionTally tally{ActionKind::AccountDelete, 0, 1, 1, {{1, "still has authorized keys"}}};
  tally.refusals.emplace_back(2, "processes still running");
  EXPECT_EQ(action_summary(tally),
            "Account delete: 1 ok, 1 failed, 2 refused (still has authorized keys).");
  // A default tally is named "Run" and reports "0 ok.".
  EXPECT_EQ(action_summary(ActionTally{}), "Run: 0 ok.");
}

TEST_F(Ingest, AccountDeleteWithARefusalRefreshesTheTab) {
  app().action_tallies[JOB] = ActionTally{ActionKind::AccountDelete, 2, 0, 0, {}};
  state().busy_servers = {web_, db_};
  // The userdel output on web1 carries refused=keys_present, so it counts as refused even though
  // ok is true. db1's plain output counts as ok.
  send_all(ActionDone{web_, true, "TARNWICK_OK action=userdel refused=keys_present\n", {}},
           ActionDone{db_, true, "TARNWICK_OK action=userdel\n", {}});
  drain();
  EXPECT_EQ(state().status,
            "Account delete: 1 ok, 1 refused (still has authorized keys). Refreshing…");
  EXPECT_FALSE(app().action_tallies.contains(JOB));
  // The refresh: a light scan of every active matching server, which then really runs.
  EXPECT_EQ(state().busy_servers, (std::set<std::int64_t>{web_, db_}));
  ASSERT_TRUE(state().scan_progress);
  EXPECT_EQ(state().scan_progress->total, 2u);
  ASSERT_TRUE(settle_jobs());
  // rfind(prefix, 0) == 0 is a starts-with test. The refresh scan really runs, and without ssh it
  // records a launch failure.
  EXPECT_EQ(server_row(tab_, web_).scan_error.value_or("").rfind("failed to launch ssh", 0), 0u)
      << server_row(tab_, web_).scan_error.value_or("");
}

TEST_F(Ingest, FailedActionsRecordTheirErrorAndTheCollectorItsState) {
  app().action_tallies[JOB] = ActionTally{ActionKind::CollectorDeploy, 2, 0, 0, {}};
  // "TARNWICK_INSTALLED" sets collector_ok on web1. db1's failure leaves its collector NULL and
  // stores the error as scan_error. servers[0] is db1, which shows the tab was reloaded.
  send_all(ActionDone{web_, true, "TARNWICK_INSTALLED\n", {}},
           ActionDone{db_, false, "", std::string("sudo password rejected")});
  drain();
  EXPECT_EQ(state().status, "Collector deploy: 1 ok, 1 failed.");
  EXPECT_EQ(server_row(tab_, web_).collector_ok, true);
  EXPECT_EQ(server_row(tab_, db_).collector_ok, std::nullopt);
  EXPECT_EQ(server_row(tab_, db_).scan_error, "sudo password rejected");
  EXPECT_EQ(state().tabs[0].servers[0].scan_error, "sudo password rejected");  // reloaded
}

TEST_F(Ingest, EachActionJobCountsAndSummarisesOnlyItsOwnServers) {
  constexpr std::uint64_t REBOOT = 1;
  constexpr std::uint64_t GROUPS = 2;
  // Tallies are keyed by job. The reboot expects two results and the group change one, so the
  // group change is summarised first.
  app().action_tallies[REBOOT] = ActionTally{ActionKind::Reboot, 2, 0, 0, {}};
  app().action_tallies[GROUPS] = ActionTally{ActionKind::GroupChange, 1, 0, 0, {}};
  send_as(tag_of(REBOOT), ActionDone{web_, true, "", {}});
  send_as(tag_of(GROUPS), ActionDone{db_, false, "", std::string("no such group")});
  drain();
  EXPECT_EQ(state().status, "Group change: 0 ok, 1 failed.");
  send_as(tag_of(REBOOT), ActionDone{db_, true, "", {}});
  drain();
  EXPECT_EQ(state().status, "Reboot: 2 ok.");
  EXPECT_TRUE(app().action_tallies.empty());

  // A late result of a job already summarised counts nowhere.
  state().status = "after";
  // The reboot tally was erased after its summary, so this extra result finds no tally and leaves
  // the status alone.
  send_as(tag_of(REBOOT), ActionDone{web_, true, "", {}});
  drain();
  EXPECT_EQ(state().status, "after");
}

TEST_F(Ingest, KeyResultsMirrorTheChangeInTheStore) {
  keyring_key("ops::laptop", "AAAAlaptop", "me@laptop");
  load();
  state().busy_servers = {db_};
  // Adding stores the line built from the keyring entry, "ssh-ed25519 AAAAlaptop me@laptop", and
  // frees the server. A repeat add does not duplicate it, and a removal leaves the account with no
  // keys.
  send(KeyOk{db_, "deploy", "AAAAlaptop", true, "added to deploy"});
  drain();
  EXPECT_EQ(state().status, "added to deploy");
  EXPECT_EQ(stored_accounts(db_),
            std::vector<std::string>{"deploy: [AAAAlaptop]=ssh-ed25519 AAAAlaptop me@laptop"});
  EXPECT_TRUE(state().busy_servers.empty());
  // The same key again is not stored twice; the loaded account shows it.
  send(KeyOk{db_, "deploy", "AAAAlaptop", true, "added to deploy"});
  drain();
  EXPECT_EQ(stored_accounts(db_).size(), 1u);
  EXPECT_TRUE(store::has_body(state().tabs[0].servers[0].users[0], "AAAAlaptop"));

  send(KeyOk{db_, "deploy", "AAAAlaptop", false, "removed from deploy"});
  drain();
  EXPECT_EQ(stored_accounts(db_), std::vector<std::string>{"deploy:"});
  EXPECT_EQ(state().status, "removed from deploy");

  // A key deleted from the keyring meanwhile: the text, but nothing stored.
  send(KeyOk{web_, "carol", "AAAAgone", true, "added to carol"});
  drain();
  EXPECT_EQ(state().status, "added to carol");
  EXPECT_EQ(stored_accounts(web_).size(), 1u);  // olduser only

  state().busy_servers = {web_, db_};
  // A sudo rejection and an ssh failure each set their own text, free their server and leave the
  // stored keys unchanged.
  send(KeyRejected{web_, "carol", "AAAAlaptop", true});
  drain();
  EXPECT_EQ(state().status, "Sudo password rejected — fix it with p.");
  send(KeyFailed{db_, "deploy", "AAAAlaptop", true, "Permission denied (publickey)."});
  drain();
  EXPECT_EQ(state().status, "Failed: Permission denied (publickey).");
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_EQ(stored_accounts(db_), std::vector<std::string>{"deploy:"});
}

TEST_F(Ingest, PingsReplaceTheLastAnswer) {
  // Each Pinged replaces the server's last answer, including its millis. A reachable result can be
  // overwritten by an unreachable one and back.
  send_all(Pinged{web_, true, 12}, Pinged{db_, false, 0});
  drain();
  send(Pinged{web_, false, 0});
  drain();
  EXPECT_FALSE(state().ping_results.at(web_).reachable);
  EXPECT_FALSE(state().ping_results.at(db_).reachable);
  send(Pinged{db_, true, 250});
  drain();
  EXPECT_TRUE(state().ping_results.at(db_).reachable);
  EXPECT_EQ(state().ping_results.at(db_).millis, 250u);
}

TEST_F(Ingest, OneBatchKeepsEveryEventsTextInOrder) {
  state().status = "Scanning 2 servers…";
  // Six events in one batch are applied in order, so the last text ("Failed: no route") is shown.
  // The scan still finished (progress cleared), and a failed removal leaves postgres's key in
  // place.
  send_all(Scanned{web_, report({{"os_name", "Debian"}})}, executor::ScanProgress{1, 2},
           Scanned{db_, report({}, {{"postgres", {"ssh-ed25519 AAAApg"}}})},
           executor::ScanProgress{2, 2}, ScanFinished{},
           KeyFailed{db_, "postgres", "AAAApg", false, "no route"});
  drain();
  EXPECT_EQ(state().status, "Failed: no route");
  EXPECT_FALSE(state().scan_progress);
  EXPECT_EQ(state().tabs[0].servers[0].users.size(), 1u);
  EXPECT_EQ(state().tabs[0].servers[1].os_name, "Debian");
}

}  // namespace
}  // namespace tarnwick::app
