/*
 * Tests the export and restore queries and Transaction on a StoreTest store. Server and tab rows
 * are restored and then exported or loaded, and compared whole across full, NULL and zero or empty
 * values. Other tests check that exports skip deleted rows while sealed-cell lists and
 * delete_everything include them. One test checks that the shared column description matches the
 * servers table, and the rest cover how a Transaction commits, rolls back, moves and refuses
 * nesting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/queries.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "support/store_reads.hpp"

namespace tarnwick::store {
namespace {

using test_support::column_names;
using test_support::count_rows;
using test_support::StoreTest;
using test_support::tab_row;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Every optional column is set, using a blob with a zero byte and a comment with a comma and
// quotes, so truncation or mis-escaping would show up in the compare.
ServerRow full_server() {
  ServerRow row;
  row.ssh_hostname = "web1";
  row.ip = "10.0.0.1";
  row.sudo_password = Blob{0x00, 0x01, 0xfe};
  row.ssh_user = "deploy";
  row.os_name = "Debian GNU/Linux";
  row.os_version = "12";
  row.kernel = "6.1.0-18-amd64";
  row.arch = "x86_64";
  row.reboot = true;
  row.updates = 42;
  row.security_updates = 7;
  row.last_update = "2024-05-01 03:14:15";
  row.comment = "rack 4, \"quoted\"";
  row.collapsed = true;
  row.scan_error = "ssh: connect timed out";
  row.collector_ok = true;
  return row;
}

// Only hostname and ip are set; every other column is expected back as NULL.
ServerRow bare_server() {
  ServerRow row;
  row.ssh_hostname = "web2";
  row.ip = "10.0.0.2";
  return row;
}

// Falsy values differ from NULL and must come back as values.
ServerRow zero_server() {
  // Starting from bare_server keeps the columns not listed here NULL beside the zero and empty
  // ones.
  ServerRow row = bare_server();
  row.sudo_password = Blob{};
  row.ssh_user = "";
  row.reboot = false;
  row.updates = 0;
  row.security_updates = 0;
  row.comment = "";
  row.collector_ok = false;
  return row;
}

struct RowCase {
  const char* label;
  ServerRow row;
};

class RoundTrip : public StoreTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RoundTrip, ServerRowComesBackAsWritten) {
  const auto tab = restore_tab(store(), 0, tab_row("t")).value();
  ServerRow row = GetParam().row;
  // The new id is stored in row before comparing, because export returns the id too.
  row.id = restore_server(store(), tab, row).value();
  EXPECT_THAT(export_servers(store(), tab).value(), ElementsAre(row));
}

TEST_P(RoundTrip, LoadedServerHasTheSameColumns) {
  const auto tab = restore_tab(store(), 0, tab_row("t")).value();
  const ServerRow row = GetParam().row;
  const auto id = restore_server(store(), tab, row).value();
  const std::vector<Server> loaded = tarnwick::testing::load_servers(store(), tab).value();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, id);
  EXPECT_EQ(loaded[0].ssh_hostname, row.ssh_hostname);
  // A loaded Server only says whether a sudo password exists, so that is checked apart from the
  // ServerColumns base compared next.
  EXPECT_EQ(loaded[0].has_sudo_password, row.sudo_password.has_value());
  EXPECT_EQ(static_cast<const ServerColumns&>(loaded[0]), static_cast<const ServerColumns&>(row));
}

INSTANTIATE_TEST_SUITE_P(Store, RoundTrip,
                         ::testing::Values(RowCase{"every_value", full_server()},
                                           RowCase{"all_null", bare_server()},
                                           RowCase{"zero_and_empty", zero_server()}),
                         [](const auto& test) { return std::string(test.param.label); });

using RestoreQueries = StoreTest;

// A column added by a migration but missing from the shared description would be silently
// left out of every read, export and restore.
TEST_F(RestoreQueries, ServerColumnsNameEveryStoredColumnButThePerRecordOnes) {
  std::vector<std::string> visited;
  const ServerColumns columns;
  // The callback collects each name the description visits; the value is ignored.
  visit_server_columns(columns,
                       [&](std::string_view name, const auto&) { visited.emplace_back(name); });
  std::vector<std::string> stored = column_names(store().db(), "servers");
  // Removes the columns the shared description leaves out, so every other stored column must match
  // a visited name, in any order.
  std::erase_if(stored, [](const std::string& name) {
    return name == "id" || name == "tab_id" || name == "ssh_hostname" || name == "ip" ||
           name == "sudo_password" || name == "deleted_at";
  });
  EXPECT_THAT(visited, UnorderedElementsAreArray(stored));
}

TEST_F(RestoreQueries, TabRowsComeBackAsWritten) {
  TabRow full = tab_row("full");
  full.ssh_user = "admin";
  full.sudo = true;
  full.sudo_password = Blob{1, 2, 3};
  full.self_key = "AAAAC3Nz";
  TabRow empty_values = tab_row("");
  empty_values.ssh_user = "";
  empty_values.sudo_password = Blob{};
  empty_values.self_key = "";
  // The bare tab and the empty name and values must round-trip as empty, not as NULL.
  std::vector<TabRow> rows = {full, tab_row("bare"), empty_values};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].id = restore_tab(store(), static_cast<std::int64_t>(i), rows[i]).value();
  }
  // Export returns the tabs in restore order, ids included.
  EXPECT_EQ(export_tabs(store()).value(), rows);
}

TEST_F(RestoreQueries, ExportSkipsDeletedTabsAndServers) {
  const auto live = create_tab(store(), "live").value();
  const auto gone = create_tab(store(), "gone").value();
  ASSERT_TRUE(delete_tab(store(), gone));
  const auto kept = insert_server(store(), live, "a", "10.0.0.1").value();
  const auto dropped = insert_server(store(), live, "b", "10.0.0.2").value();
  ASSERT_TRUE(delete_server(store(), dropped));

  // The deleted tab and deleted server are both missing from the export.
  auto tabs = export_tabs(store()).value();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].id, live);
  auto servers = export_servers(store(), live).value();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].id, kept);
}

TEST_F(RestoreQueries, HistoryRoundTripsAndPlainInsertRefusesADuplicateDay) {
  const auto tab = create_tab(store(), "t").value();
  const auto server = insert_server(store(), tab, "a", "10.0.0.1").value();
  const HistorySample first{server, "2024-05-01", 2, 5, true};
  const HistorySample second{server, "2024-05-02", 0, 0, false};
  // Days are restored out of order but load back by day; restoring the first day again fails
  // because restore_history only inserts.
  ASSERT_TRUE(restore_history(store(), second));
  ASSERT_TRUE(restore_history(store(), first));
  EXPECT_THAT(load_history(store(), server).value(), ElementsAre(first, second));
  EXPECT_FALSE(restore_history(store(), first));
}

TEST_F(RestoreQueries, DeleteEverythingEmptiesEveryTableDeletedRowsIncluded) {
  const auto tab = create_tab(store(), "t").value();
  const auto server = insert_server(store(), tab, "a", "10.0.0.1").value();
  const auto user = insert_user(store(), server, "alice").value();
  ASSERT_TRUE(insert_authorized_key(store(), user, "AAAA", "ssh-ed25519 AAAA"));
  ASSERT_TRUE(upsert_history(store(), HistorySample{server, "2024-05-01", 1, 1, false}));
  const auto key = insert_key(store(), "alice", "ssh-ed25519", "AAAA", "").value();
  ASSERT_TRUE(delete_key(store(), key));
  ASSERT_TRUE(delete_tab(store(), tab));
  ASSERT_TRUE(meta_upsert(store(), "mark_missing", Blob{'1'}));

  // This covers every listed table, including the soft-deleted tab and key.
  ASSERT_TRUE(delete_everything(store()));
  for (const char* table :
       {"history", "authorized_keys", "users", "servers", "tabs", "keyring", "meta"}) {
    EXPECT_EQ(count_rows(store().db(), table), 0) << table;
  }
  EXPECT_EQ(count_all_tabs(store()).value(), 0);
}

TEST_F(RestoreQueries, SealedCellsIncludeDeletedRowsAndSkipNull) {
  const auto t1 = create_tab(store(), "a").value();
  const auto t2 = create_tab(store(), "b").value();
  create_tab(store(), "no password").value();
  ASSERT_TRUE(set_tab_sudo_password(store(), t1, Blob{1}));
  ASSERT_TRUE(set_tab_sudo_password(store(), t2, Blob{2}));
  ASSERT_TRUE(delete_tab(store(), t2));
  const auto s1 = insert_server(store(), t1, "a", "10.0.0.1").value();
  insert_server(store(), t1, "b", "10.0.0.2").value();
  ASSERT_TRUE(set_server_sudo_password(store(), s1, Blob{3, 4}));
  ASSERT_TRUE(delete_server(store(), s1));

  // The deleted t2 is included, the tab without a password is skipped, and cells come in id order.
  EXPECT_THAT(sealed_tab_cells(store()).value(),
              ElementsAre(SealedCell{t1, Blob{1}}, SealedCell{t2, Blob{2}}));
  // The deleted s1 is included, while server "b", with no password, is absent.
  EXPECT_THAT(sealed_server_cells(store()).value(), ElementsAre(SealedCell{s1, Blob{3, 4}}));
}

using Transactions = StoreTest;

TEST_F(Transactions, DroppedWithoutCommitRollsBack) {
  {
    auto tx = Transaction::begin(store());
    ASSERT_TRUE(tx) << tx.error().chain();
    ASSERT_TRUE(create_tab(store(), "temp"));
    ASSERT_TRUE(meta_upsert(store(), "kdf_salt", Blob{1}));
  }
  // Dropping tx without commit rolls back both the tab and the meta row.
  EXPECT_EQ(count_all_tabs(store()).value(), 0);
  EXPECT_EQ(meta_get(store(), "kdf_salt").value(), std::nullopt);
}

TEST_F(Transactions, CommitKeepsTheChanges) {
  auto tx = Transaction::begin(store());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(create_tab(store(), "kept"));
  auto other = test_support::open_raw(file());
  EXPECT_EQ(count_rows(other, "tabs"), 0);  // not visible to another connection yet
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count_rows(other, "tabs"), 1);
  EXPECT_FALSE(tx->commit());  // nothing left to commit
}

TEST_F(Transactions, MovedTransactionRollsBackOnce) {
  std::optional<Transaction> holder;
  {
    auto tx = Transaction::begin(store());
    ASSERT_TRUE(tx);
    // The optional takes over the transaction; the moved-from tx is destroyed at the end of this
    // block.
    holder.emplace(std::move(*tx));
  }  // the moved-from shell is dropped here and must not end the transaction
  ASSERT_TRUE(create_tab(store(), "temp"));
  // Dropping the holder rolls back the tab created after the move.
  holder.reset();
  EXPECT_EQ(count_all_tabs(store()).value(), 0);
}

TEST_F(Transactions, NestedBeginIsAnError) {
  auto outer = Transaction::begin(store());
  ASSERT_TRUE(outer);
  // A second begin fails while the outer transaction is still open.
  auto inner = Transaction::begin(store());
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message(), "cannot start a transaction within a transaction");
}

}  // namespace
}  // namespace tarnwick::store
