/*
 * Tests the tab and server queries against a new store for each test. They cover creation
 * defaults, setters that store and clear values, bound parameters, soft and physical deletes,
 * ordering by ordinal, collapse flags, foreign keys, and the sudo password falling back from
 * server to tab. Some checks use raw SQL on store().db() to see rows that the query layer hides.
 * ServerQueries adds one tab and one server in SetUp, and EffectiveSudo reuses them for each
 * parameter case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/queries.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "support/store_reads.hpp"

namespace tarnwick::store {
namespace {

using test_support::count_rows;
using test_support::StoreTest;
using test_support::tab_row;
using ::testing::ElementsAre;

// Names come back in the order load_tabs returns them; .value() throws if the load fails, which
// fails the test.
std::vector<std::string> tab_names(Store& store) {
  std::vector<std::string> names;
  const auto loaded = load_tabs(store).value();
  for (const auto& tab : loaded) names.push_back(tab.name);
  return names;
}

// Reads the ordinal straight from the tabs table, so it also works for soft-deleted rows that
// load_tabs leaves out.
std::int64_t ordinal_of(Store& store, std::int64_t tab_id) {
  SQLite::Statement query(store.db(), "SELECT ordinal FROM tabs WHERE id = ?1");
  query.bind(1, static_cast<int64_t>(tab_id));
  EXPECT_TRUE(query.executeStep());
  return query.getColumn(0).getInt64();
}

class TabQueries : public StoreTest {};

// Ordinals start at 0 and grow by one with each creation. The first loaded tab is checked field by
// field for the defaults.
TEST_F(TabQueries, NewTabsAreRootWithoutSudoInCreationOrder) {
  auto first = create_tab(store(), "default");
  auto second = create_tab(store(), "prod");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(ordinal_of(store(), *first), 0);
  EXPECT_EQ(ordinal_of(store(), *second), 1);

  auto tabs = load_tabs(store());
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[0].id, *first);
  EXPECT_EQ((*tabs)[0].name, "default");
  EXPECT_EQ((*tabs)[0].ssh_user, "root");
  EXPECT_FALSE((*tabs)[0].sudo);
  EXPECT_FALSE((*tabs)[0].has_sudo_password);
  EXPECT_EQ((*tabs)[0].self_key, std::nullopt);
  EXPECT_EQ((*tabs)[1].name, "prod");
}

// Each setter is checked twice: once with a value, and once with false or nullopt, which must
// clear it. The sudo password is only observable as has_sudo_password, not as its bytes.
TEST_F(TabQueries, SettersRoundTripAndClear) {
  const auto id = create_tab(store(), "default").value();
  ASSERT_TRUE(rename_tab(store(), id, "staging ünïcode"));
  ASSERT_TRUE(set_tab_user(store(), id, "deploy"));
  ASSERT_TRUE(set_tab_sudo(store(), id, true));
  ASSERT_TRUE(set_tab_sudo_password(store(), id, Blob{1, 2, 3}));
  ASSERT_TRUE(set_tab_self_key(store(), id, std::string("AAAAC3Nz")));
  auto tab = load_tabs(store()).value().at(0);
  EXPECT_EQ(tab.name, "staging ünïcode");
  EXPECT_EQ(tab.ssh_user, "deploy");
  EXPECT_TRUE(tab.sudo);
  EXPECT_TRUE(tab.has_sudo_password);
  EXPECT_EQ(tab.self_key, "AAAAC3Nz");

  ASSERT_TRUE(set_tab_sudo(store(), id, false));
  ASSERT_TRUE(set_tab_sudo_password(store(), id, std::nullopt));
  ASSERT_TRUE(set_tab_self_key(store(), id, std::nullopt));
  tab = load_tabs(store()).value().at(0);
  EXPECT_FALSE(tab.sudo);
  EXPECT_FALSE(tab.has_sudo_password);
  EXPECT_EQ(tab.self_key, std::nullopt);
}

// Quotes and SQL text in a name or user must come back verbatim. Spliced into the SQL, they would
// break the statement or drop the table.
TEST_F(TabQueries, ValuesAreBoundNotSpliced) {
  const std::string name = "x'); DROP TABLE tabs; --";
  const auto id = create_tab(store(), name).value();
  ASSERT_TRUE(set_tab_user(store(), id, "o'brien"));
  auto tab = load_tabs(store()).value().at(0);
  EXPECT_EQ(tab.name, name);
  EXPECT_EQ(tab.ssh_user, "o'brien");
}

// delete_tab only stamps deleted_at. load_tabs skips the row, count_all_tabs still counts it, and
// the servers below it remain.
TEST_F(TabQueries, DeletedTabVanishesButStillCountsAndKeepsItsOrdinal) {
  ASSERT_TRUE(create_tab(store(), "a"));
  const auto b = create_tab(store(), "b").value();
  ASSERT_TRUE(insert_server(store(), b, "web1", "10.0.0.1"));
  ASSERT_TRUE(delete_tab(store(), b));

  EXPECT_THAT(tab_names(store()), ElementsAre("a"));
  EXPECT_EQ(count_all_tabs(store()).value(), 2);
  // Rows below a soft-deleted tab stay where they are.
  EXPECT_EQ(count_rows(store().db(), "servers"), 1);
  EXPECT_EQ(
      store()
          .db()
          .execAndGet("SELECT deleted_at IS NOT NULL FROM tabs WHERE id = " + std::to_string(b))
          .getInt(),
      1);

  // The next ordinal is above the deleted tab's, which was the highest.
  const auto c = create_tab(store(), "c").value();
  // b held ordinal 1, so c gets 2 instead of reusing a freed slot: a new ordinal is one above the
  // highest, deleted rows included.
  EXPECT_EQ(ordinal_of(store(), c), 2);
  EXPECT_GT(ordinal_of(store(), c), ordinal_of(store(), b));
  EXPECT_THAT(tab_names(store()), ElementsAre("a", "c"));
}

// restore_tab puts a row at a given ordinal, so two tabs can share one; ties fall back to id,
// which is insertion order here. The next created tab takes 5 + 1 = 6.
TEST_F(TabQueries, TabsAreOrderedByOrdinalThenId) {
  ASSERT_TRUE(restore_tab(store(), 5, tab_row("late")));
  ASSERT_TRUE(restore_tab(store(), 1, tab_row("early")));
  ASSERT_TRUE(restore_tab(store(), 1, tab_row("early-second")));
  EXPECT_THAT(tab_names(store()), ElementsAre("early", "early-second", "late"));
  EXPECT_EQ(ordinal_of(store(), create_tab(store(), "new").value()), 6);
}

// Each of the two servers gets a user, a key and a history row, so after the cascade exactly one
// row per table must remain: the other tab's.
TEST_F(TabQueries, PhysicalDeleteCascadesToEverythingBelow) {
  const auto tab = create_tab(store(), "t").value();
  const auto other_tab = create_tab(store(), "other").value();
  const auto server = insert_server(store(), tab, "web1", "10.0.0.1").value();
  const auto kept = insert_server(store(), other_tab, "web2", "10.0.0.2").value();
  for (auto id : {server, kept}) {
    const auto user = insert_user(store(), id, "alice").value();
    ASSERT_TRUE(insert_authorized_key(store(), user, "AAAA", "ssh-ed25519 AAAA"));
    ASSERT_TRUE(upsert_history(store(), HistorySample{id, "2024-05-01", 1, 2, false}));
  }

  // Raw SQL is needed here because delete_tab only soft-deletes.
  store().db().exec("DELETE FROM tabs WHERE id = " + std::to_string(tab));

  for (const char* table : {"servers", "users", "authorized_keys", "history"}) {
    EXPECT_EQ(count_rows(store().db(), table), 1) << table;
  }
  EXPECT_EQ(tarnwick::testing::load_servers(store(), other_tab).value().at(0).id, kept);
}

// Fixture with one tab named default holding one server web1; tab_ and server_ hold their ids.
class ServerQueries : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    tab_ = create_tab(store(), "default").value();
    server_ = insert_server(store(), tab_, "web1", "10.0.0.1").value();
  }
  // Failures of the load or size check are recorded without stopping, and at() throws on an empty
  // list rather than reading past it.
  Server load_one() {
    auto servers = tarnwick::testing::load_servers(store(), tab_);
    EXPECT_TRUE(servers);
    EXPECT_EQ(servers->size(), 1u);
    return servers->at(0);
  }
  std::int64_t tab_ = 0;
  std::int64_t server_ = 0;
};

TEST_F(ServerQueries, NewServerHasOnlyItsNameAndAddress) {
  const auto s = load_one();
  EXPECT_EQ(s.id, server_);
  EXPECT_EQ(s.tab_id, tab_);
  EXPECT_EQ(s.ssh_hostname, "web1");
  EXPECT_EQ(s.ip, "10.0.0.1");
  EXPECT_FALSE(s.has_sudo_password);
  EXPECT_FALSE(s.collapsed);
  EXPECT_EQ(s.ssh_user, std::nullopt);
  EXPECT_EQ(s.os_name, std::nullopt);
  EXPECT_EQ(s.reboot, std::nullopt);
  EXPECT_EQ(s.updates, std::nullopt);
  EXPECT_EQ(s.security_updates, std::nullopt);
  EXPECT_EQ(s.comment, std::nullopt);
  EXPECT_EQ(s.scan_error, std::nullopt);
  EXPECT_EQ(s.collector_ok, std::nullopt);
}

// Clearing uses nullopt for optional text, false for flags, an empty SystemFacts for the facts and
// zeros for the counts. Counts then read back as 0, not nullopt, while last_update clears.
TEST_F(ServerQueries, SettersRoundTripAndClear) {
  ASSERT_TRUE(set_server_user(store(), server_, std::string("deploy")));
  ASSERT_TRUE(set_server_sudo_password(store(), server_, Blob{9}));
  ASSERT_TRUE(set_server_comment(store(), server_, std::string("rack 4")));
  ASSERT_TRUE(set_server_collapsed(store(), server_, true));
  ASSERT_TRUE(set_server_facts(store(), server_,
                               SystemFacts{"Debian GNU/Linux", "12", "6.1.0", "x86_64", true}));
  ASSERT_TRUE(set_server_updates(store(), server_, 12, 3, std::string("2024-05-01 10:00:00")));
  ASSERT_TRUE(set_server_collector(store(), server_, false));
  ASSERT_TRUE(set_server_scan_error(store(), server_, std::string("connection refused")));
  auto s = load_one();
  EXPECT_EQ(s.ssh_user, "deploy");
  EXPECT_TRUE(s.has_sudo_password);
  EXPECT_EQ(s.comment, "rack 4");
  EXPECT_TRUE(s.collapsed);
  EXPECT_EQ(s.os_name, "Debian GNU/Linux");
  EXPECT_EQ(s.os_version, "12");
  EXPECT_EQ(s.kernel, "6.1.0");
  EXPECT_EQ(s.arch, "x86_64");
  EXPECT_EQ(s.reboot, true);
  EXPECT_EQ(s.updates, 12);
  EXPECT_EQ(s.security_updates, 3);
  EXPECT_EQ(s.last_update, "2024-05-01 10:00:00");
  EXPECT_EQ(s.collector_ok, false);
  EXPECT_EQ(s.scan_error, "connection refused");

  ASSERT_TRUE(set_server_user(store(), server_, std::nullopt));
  ASSERT_TRUE(set_server_sudo_password(store(), server_, std::nullopt));
  ASSERT_TRUE(set_server_comment(store(), server_, std::nullopt));
  ASSERT_TRUE(set_server_collapsed(store(), server_, false));
  ASSERT_TRUE(set_server_facts(store(), server_, SystemFacts{}));
  ASSERT_TRUE(set_server_updates(store(), server_, 0, 0, std::nullopt));
  ASSERT_TRUE(set_server_scan_error(store(), server_, std::nullopt));
  s = load_one();
  EXPECT_EQ(s.ssh_user, std::nullopt);
  EXPECT_FALSE(s.has_sudo_password);
  EXPECT_EQ(s.comment, std::nullopt);
  EXPECT_FALSE(s.collapsed);
  EXPECT_EQ(s.os_name, std::nullopt);
  EXPECT_EQ(s.reboot, std::nullopt);
  EXPECT_EQ(s.updates, 0);
  EXPECT_EQ(s.last_update, std::nullopt);
  EXPECT_EQ(s.scan_error, std::nullopt);
}

// set_tab_collapsed sets the flag on each server of that tab only. A later per-server change
// overrides it for that server alone; index 1 is web2, loaded after web1.
TEST_F(ServerQueries, CollapsingATabTouchesOnlyItsServers) {
  const auto second = insert_server(store(), tab_, "web2", "10.0.0.2").value();
  const auto other_tab = create_tab(store(), "other").value();
  ASSERT_TRUE(insert_server(store(), other_tab, "db1", "10.0.1.1"));
  ASSERT_TRUE(set_tab_collapsed(store(), tab_, true));
  const auto loaded = tarnwick::testing::load_servers(store(), tab_).value();
  for (const auto& s : loaded) EXPECT_TRUE(s.collapsed) << s.id;
  EXPECT_FALSE(tarnwick::testing::load_servers(store(), other_tab).value().at(0).collapsed);
  ASSERT_TRUE(set_server_collapsed(store(), second, false));
  EXPECT_TRUE(tarnwick::testing::load_servers(store(), tab_).value().at(0).collapsed);
  EXPECT_FALSE(tarnwick::testing::load_servers(store(), tab_).value().at(1).collapsed);
}

// delete_server hides the row from load_servers and export_servers but keeps it in the table, so
// the raw count stays 2.
TEST_F(ServerQueries, DeletedServerVanishesFromReads) {
  const auto second = insert_server(store(), tab_, "web2", "10.0.0.2").value();
  ASSERT_TRUE(delete_server(store(), server_));
  auto servers = tarnwick::testing::load_servers(store(), tab_).value();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].id, second);
  EXPECT_EQ(export_servers(store(), tab_).value().size(), 1u);
  EXPECT_EQ(count_rows(store().db(), "servers"), 2);
}

// The expected message is SQLite's own constraint text, so foreign keys must be enforced on the
// store's connection.
TEST_F(ServerQueries, ServerOfAMissingTabIsRefused) {
  auto inserted = insert_server(store(), tab_ + 100, "ghost", "10.9.9.9");
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().message(), "FOREIGN KEY constraint failed");
}

// One parameter row: the cells stored on the server and on the tab, and the cell
// effective_sudo_cell must return.
struct SudoCase {
  const char* label;
  std::optional<Blob> server_cell;
  std::optional<Blob> tab_cell;
  std::optional<Blob> expected;
};

// Derives from ServerQueries to reuse its tab and server.
class EffectiveSudo : public ServerQueries, public ::testing::WithParamInterface<SudoCase> {};

// The server's own cell wins; the tab's is used only when the server has none, and with neither
// the result is empty.
TEST_P(EffectiveSudo, ServerBeforeTabBeforeNothing) {
  const auto& c = GetParam();
  ASSERT_TRUE(set_server_sudo_password(store(), server_, c.server_cell));
  ASSERT_TRUE(set_tab_sudo_password(store(), tab_, c.tab_cell));
  auto cell = effective_sudo_cell(store(), server_);
  ASSERT_TRUE(cell) << cell.error().chain();
  EXPECT_EQ(*cell, c.expected);
}

// The label becomes the test name suffix, for example
// Store/EffectiveSudo.ServerBeforeTabBeforeNothing/tab_only.
INSTANTIATE_TEST_SUITE_P(Store, EffectiveSudo,
                         ::testing::Values(SudoCase{"both", Blob{1}, Blob{2}, Blob{1}},
                                           SudoCase{"server_only", Blob{1}, std::nullopt, Blob{1}},
                                           SudoCase{"tab_only", std::nullopt, Blob{2}, Blob{2}},
                                           SudoCase{"neither", std::nullopt, std::nullopt,
                                                    std::nullopt}),
                         [](const auto& test) { return std::string(test.param.label); });

// An unknown server id is not an error: the call succeeds with nothing, even though the tab has a
// password.
TEST_F(ServerQueries, EffectiveSudoOfAnUnknownServerIsNothing) {
  ASSERT_TRUE(set_tab_sudo_password(store(), tab_, Blob{2}));
  auto cell = effective_sudo_cell(store(), server_ + 100);
  ASSERT_TRUE(cell);
  EXPECT_EQ(*cell, std::nullopt);
}

}  // namespace
}  // namespace tarnwick::store
