/*
 * Tests the store query layer against the database. It covers accounts and their authorized keys,
 * refreshing stored bodies, replacing a server's accounts with cascade, keyring insert, rename,
 * delete and ordering, per-day history samples, and meta key/value blobs. FleetTest seeds one tab
 * with servers web1 and web2 before each test that needs owners; the keyring and meta tests use
 * the bare StoreTest. Every query returns a result whose value() or error() the tests inspect, so
 * failures surface as constraint messages rather than crashes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "store/ingest.hpp"
#include "store/key_body.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace tarnwick::store {
namespace {

using test_support::count_rows;
using test_support::StoreTest;
using ::testing::ElementsAre;

class FleetTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    tab_ = create_tab(store(), "default").value();
    server_ = insert_server(store(), tab_, "web1", "10.0.0.1").value();
    other_ = insert_server(store(), tab_, "web2", "10.0.0.2").value();
  }
  std::int64_t tab_ = 0;
  std::int64_t server_ = 0;
  std::int64_t other_ = 0;
};

using AccountQueries = FleetTest;

TEST_F(AccountQueries, UsersAreReadByNameInByteOrder) {
  // Names come back in byte order: uppercase Z and the underscore sort before lowercase letters; a
  // server with no accounts yields an empty list.
  for (const char* name : {"bob", "alice", "Zed", "_apt"}) {
    ASSERT_TRUE(insert_user(store(), server_, name));
  }
  std::vector<std::string> names;
  const auto loaded = load_users(store(), server_).value();
  for (const auto& user : loaded) names.push_back(user.name);
  EXPECT_THAT(names, ElementsAre("Zed", "_apt", "alice", "bob"));
  EXPECT_TRUE(load_users(store(), other_).value().empty());
}

TEST_F(AccountQueries, FindUserIsPerServer) {
  // Lookup needs the same server and exact case; a miss is a successful nullopt, not an error.
  const auto alice = insert_user(store(), server_, "alice").value();
  EXPECT_EQ(find_user(store(), server_, "alice").value(), alice);
  EXPECT_EQ(find_user(store(), other_, "alice").value(), std::nullopt);
  EXPECT_EQ(find_user(store(), server_, "Alice").value(), std::nullopt);
}

TEST_F(AccountQueries, AuthorizedKeysAddCheckAndRemove) {
  const auto alice = insert_user(store(), server_, "alice").value();
  ASSERT_TRUE(insert_authorized_key(store(), alice, "BBBB", "ssh-rsa BBBB b@host"));
  ASSERT_TRUE(insert_authorized_key(store(), alice, "AAAA", "ssh-ed25519 AAAA a@host"));
  EXPECT_TRUE(has_authorized_key(store(), alice, "AAAA").value());
  EXPECT_FALSE(has_authorized_key(store(), alice, "CCCC").value());

  // Keys return in storage order, BBBB first, not sorted by body.
  auto keys = load_authorized_keys(store(), alice).value();
  ASSERT_EQ(keys.size(), 2u);  // storage order
  EXPECT_EQ(keys[0].body(), "BBBB");
  EXPECT_EQ(keys[0].line(), "ssh-rsa BBBB b@host");
  EXPECT_EQ(keys[1].body(), "AAAA");

  // Removal is by account and body, and leaves the other key in place.
  ASSERT_TRUE(delete_authorized_key(store(), alice, "BBBB"));
  EXPECT_FALSE(has_authorized_key(store(), alice, "BBBB").value());
  EXPECT_EQ(load_authorized_keys(store(), alice).value().size(), 1u);
}

TEST_F(AccountQueries, BodiesStoredBeforeOptionsWereReadAreRefreshedOnce) {
  const auto alice = insert_user(store(), server_, "alice").value();
  // As an older version stored them: the second word as the body.
  ASSERT_TRUE(insert_authorized_key(store(), alice, "ssh-ed25519",
                                    "from=\"10.0.0.0/8\" ssh-ed25519 AAAAopt alice"));
  ASSERT_TRUE(insert_authorized_key(store(), alice, "AAAAplain", "ssh-ed25519 AAAAplain"));
  ASSERT_TRUE(insert_authorized_key(store(), alice, "words", "some words here"));
  EXPECT_EQ(refresh_key_bodies(store()).value(), 1u);
  auto keys = load_authorized_keys(store(), alice).value();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].body(), "AAAAopt");
  EXPECT_EQ(keys[1].body(), "AAAAplain");
  EXPECT_EQ(keys[2].body(), "words");
  EXPECT_EQ(refresh_key_bodies(store()).value(), 0u) << "nothing left to change";
}

TEST_F(AccountQueries, ReplacingAServersAccountsCascadesToTheirKeysOnly) {
  const auto alice = insert_user(store(), server_, "alice").value();
  const auto root = insert_user(store(), server_, "root").value();
  const auto kept = insert_user(store(), other_, "alice").value();
  for (auto user : {alice, root, kept}) {
    ASSERT_TRUE(insert_authorized_key(store(), user, "AAAA", "ssh-ed25519 AAAA"));
  }
  // An empty list removes both of web1's accounts and their keys; the same-named account on web2
  // and its key remain, one row in all.
  ASSERT_TRUE(replace_accounts(store(), server_, {}));

  EXPECT_TRUE(load_users(store(), server_).value().empty());
  EXPECT_EQ(count_rows(store().db(), "authorized_keys"), 1);
  EXPECT_TRUE(has_authorized_key(store(), kept, "AAAA").value());
}

TEST_F(AccountQueries, KeyOfAMissingUserIsRefused) {
  // No account has id 4242, so foreign-key enforcement rejects the insert and the database message
  // comes back in the error.
  auto inserted = insert_authorized_key(store(), 4242, "AAAA", "ssh-ed25519 AAAA");
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().message(), "FOREIGN KEY constraint failed");
}

using KeyringQueries = StoreTest;

TEST_F(KeyringQueries, InsertRenameDeleteAndOrder) {
  const auto b = insert_key(store(), "ops::bob", "ssh-rsa", "BBBB", "bob@laptop").value();
  const auto a1 = insert_key(store(), "alice", "ssh-ed25519", "AAAA", "").value();
  const auto a2 = insert_key(store(), "alice", "ssh-ed25519", "AAA2", "second").value();
  // Keys load ordered by name, and the two "alice" keys keep insertion order.
  EXPECT_THAT(load_keyring(store()).value(),
              ElementsAre(KeyringKey{a1, "alice", "ssh-ed25519", "AAAA", ""},
                          KeyringKey{a2, "alice", "ssh-ed25519", "AAA2", "second"},
                          KeyringKey{b, "ops::bob", "ssh-rsa", "BBBB", "bob@laptop"}));

  // After renaming, "aaron" sorts first.
  ASSERT_TRUE(rename_key(store(), b, "aaron"));
  ASSERT_TRUE(delete_key(store(), a1));
  EXPECT_THAT(load_keyring(store()).value(),
              ElementsAre(KeyringKey{b, "aaron", "ssh-rsa", "BBBB", "bob@laptop"},
                          KeyringKey{a2, "alice", "ssh-ed25519", "AAA2", "second"}));
  // The table still has three rows after delete_key, so the deleted key stays stored but is left
  // out of load_keyring.
  EXPECT_EQ(count_rows(store().db(), "keyring"), 3);
}

using HistoryQueries = FleetTest;

TEST_F(HistoryQueries, SecondSampleOfTheSameDayReplacesTheFirst) {
  // Samples are keyed by server and date: the second write replaces every field of the first,
  // leaving one row.
  ASSERT_TRUE(upsert_history(store(), HistorySample{server_, "2024-05-02", 4, 10, true}));
  ASSERT_TRUE(upsert_history(store(), HistorySample{server_, "2024-05-02", 1, 7, false}));
  EXPECT_EQ(count_rows(store().db(), "history"), 1);
  EXPECT_THAT(load_history(store(), server_).value(),
              ElementsAre(HistorySample{server_, "2024-05-02", 1, 7, false}));
}

TEST_F(HistoryQueries, ServerHistoryIsOldestFirst) {
  // Dates come back ascending whatever the insert order, and web2's sample is not included.
  for (const char* date : {"2024-05-03", "2024-05-01", "2024-05-02"}) {
    ASSERT_TRUE(upsert_history(store(), HistorySample{server_, date, 1, 2, true}));
  }
  ASSERT_TRUE(upsert_history(store(), HistorySample{other_, "2024-05-01", 9, 9, false}));
  std::vector<std::string> dates;
  const auto loaded = load_history(store(), server_).value();
  for (const auto& sample : loaded) {
    EXPECT_EQ(sample.server_id, server_);
    EXPECT_TRUE(sample.reboot);
    dates.push_back(sample.date);
  }
  EXPECT_THAT(dates, ElementsAre("2024-05-01", "2024-05-02", "2024-05-03"));
}

// The tab walk leaves out the server of the other tab and the deleted server, and visits samples
// by server id, then date; the assertion on ids makes the expected order hold. The third callback
// value comes from each sample's third field.
TEST_F(HistoryQueries, TabHistoryCoversOnlyLiveServersOfThatTab) {
  const auto other_tab = create_tab(store(), "other").value();
  const auto foreign = insert_server(store(), other_tab, "db1", "10.0.1.1").value();
  ASSERT_TRUE(upsert_history(store(), HistorySample{server_, "2024-05-02", 3, 5, true}));
  ASSERT_TRUE(upsert_history(store(), HistorySample{other_, "2024-05-01", 1, 1, false}));
  ASSERT_TRUE(upsert_history(store(), HistorySample{foreign, "2024-05-01", 8, 8, false}));
  const auto gone = insert_server(store(), tab_, "old", "10.0.0.9").value();
  ASSERT_TRUE(upsert_history(store(), HistorySample{gone, "2024-04-30", 7, 7, false}));
  ASSERT_TRUE(delete_server(store(), gone));

  ASSERT_TRUE(upsert_history(store(), HistorySample{server_, "2024-05-01", 2, 2, false}));

  // By server, then date.
  std::vector<std::string> read;
  ASSERT_TRUE(for_each_tab_sample(
      store(), tab_, [&](std::int64_t id, std::string_view date, std::int64_t security) {
        read.push_back(std::to_string(id) + " " + std::string(date) + " " +
                       std::to_string(security));
      }));
  ASSERT_LT(server_, other_);
  EXPECT_THAT(read, ElementsAre(std::to_string(server_) + " 2024-05-01 2",
                                std::to_string(server_) + " 2024-05-02 3",
                                std::to_string(other_) + " 2024-05-01 1"));
}

using MetaQueries = StoreTest;

TEST_F(MetaQueries, AbsentKeyHasNoValue) {
  // An absent key is a successful result holding nullopt, not an error.
  auto value = meta_get(store(), "kdf_salt");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::nullopt);
}

TEST_F(MetaQueries, UpsertTwiceKeepsOneRowWithTheLastValue) {
  // Upserting a present key overwrites its value in place, keeping one row.
  ASSERT_TRUE(meta_upsert(store(), "mark_missing", Blob{'1'}));
  ASSERT_TRUE(meta_upsert(store(), "mark_missing", Blob{'0'}));
  EXPECT_EQ(count_rows(store().db(), "meta"), 1);
  EXPECT_EQ(meta_get(store(), "mark_missing").value(), Blob{'0'});
}

TEST_F(MetaQueries, ValuesAreStoredAsBlobsWithEveryByte) {
  // Zero and high bytes round-trip exactly, and an empty value is still stored with type blob, not
  // as NULL or text.
  const Blob salt = {0x00, 0xff, 0x10, 0x00, 0x7f};
  ASSERT_TRUE(meta_upsert(store(), "kdf_salt", salt));
  ASSERT_TRUE(meta_upsert(store(), "empty", Blob{}));
  EXPECT_EQ(meta_get(store(), "kdf_salt").value(), salt);
  EXPECT_EQ(meta_get(store(), "empty").value(), Blob{});
  EXPECT_EQ(
      store().db().execAndGet("SELECT typeof(value) FROM meta WHERE key = 'empty'").getString(),
      "blob");
}

TEST_F(MetaQueries, PlainInsertRefusesAnExistingKey) {
  // Unlike upsert, a plain insert of an existing key fails on the unique constraint and leaves the
  // first value.
  ASSERT_TRUE(meta_insert(store(), "verifier", Blob{1}));
  auto again = meta_insert(store(), "verifier", Blob{2});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "UNIQUE constraint failed: meta.key");
  EXPECT_EQ(meta_get(store(), "verifier").value(), Blob{1});
}

}  // namespace
}  // namespace tarnwick::store
