#include "store/ingest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/queries.hpp"
#include "support.hpp"

namespace tarnwick::store {
namespace {

using Accounts = std::vector<std::pair<std::string, std::vector<std::string>>>;

class ReplaceAccounts : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const auto tab = create_tab(store(), "default").value();
    server_ = insert_server(store(), tab, "web1", "10.0.0.1").value();
    other_ = insert_server(store(), tab, "web2", "10.0.0.2").value();
    ASSERT_TRUE(replace_accounts(store(), server_,
                                 {{"root", {{"R1", "ssh-ed25519 R1 r"}}},
                                  {"alice", {{"A1", "ssh-ed25519 A1 a"}, {"A2", "ssh-rsa A2 b"}}},
                                  {"svc", {{"S1", "ssh-ed25519 S1 s"}}},
                                  {"bob", {}}}));
    ASSERT_TRUE(replace_accounts(store(), other_, {{"alice", {{"O1", "ssh-ed25519 O1 o"}}}}));
  }

  // Accounts with their key lines, in name order.
  Accounts accounts(std::int64_t server) {
    Accounts out;
    const auto users = load_users(store(), server).value();
    for (const auto& user : users) {
      std::vector<std::string> lines;
      const auto keys = load_authorized_keys(store(), user.id).value();
      for (const auto& key : keys) {
        lines.emplace_back(key.line());
      }
      out.emplace_back(user.name, std::move(lines));
    }
    return out;
  }

  std::int64_t server_ = 0;
  std::int64_t other_ = 0;
};

TEST_F(ReplaceAccounts, EverythingReadableIsReplaced) {
  ASSERT_TRUE(replace_accounts(store(), server_, {{"root", {}}, {"carol", {{"C1", "x C1"}}}}));
  EXPECT_EQ(accounts(server_), (Accounts{{"carol", {"x C1"}}, {"root", {}}}));
}

// alice could not be read: listed, she keeps what was stored; svc was not even listed (an
// unprivileged scan cannot see its file) and stays with its key; dave was never stored.
TEST_F(ReplaceAccounts, UnreadableAccountsKeepTheirStoredKeys) {
  ASSERT_TRUE(replace_accounts(store(), server_,
                               {{"root", {{"R2", "ssh-ed25519 R2 new"}}},
                                {"alice", {}},
                                {"dave", {}},
                                {"bob", {{"B1", "ssh-ed25519 B1 b"}}}},
                               {"alice", "svc", "dave", "ghost"}));
  EXPECT_EQ(accounts(server_), (Accounts{{"alice", {"ssh-ed25519 A1 a", "ssh-rsa A2 b"}},
                                         {"bob", {"ssh-ed25519 B1 b"}},
                                         {"dave", {}},
                                         {"root", {"ssh-ed25519 R2 new"}},
                                         {"svc", {"ssh-ed25519 S1 s"}}}));
  // Another server's account of the same name is not consulted.
  EXPECT_EQ(accounts(other_), (Accounts{{"alice", {"ssh-ed25519 O1 o"}}}));

  // The same scan again writes nothing.
  const auto written = store().db().getTotalChanges();
  const auto again = replace_accounts(store(), server_,
                                      {{"root", {{"R2", "ssh-ed25519 R2 new"}}},
                                       {"alice", {}},
                                       {"dave", {}},
                                       {"bob", {{"B1", "ssh-ed25519 B1 b"}}}},
                                      {"alice", "svc", "dave", "ghost"});
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(*again);
  EXPECT_EQ(store().db().getTotalChanges(), written);
}

// Accounts with their key lines, in name order, as `accounts` reads them back.
Accounts by_name(const std::vector<ScannedAccount>& scanned) {
  Accounts out;
  for (const ScannedAccount& account : scanned) {
    std::vector<std::string> lines;
    for (const ScannedKey& key : account.keys) lines.emplace_back(key.line);
    out.emplace_back(std::string(account.name), std::move(lines));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A rescan that finds exactly what is stored writes nothing; any difference in names, their
// order, a key's body or line, or the keys' order is written, and only the rows that differ.
// A second identical rescan writing nothing shows that the storage order is the scanned one.
TEST_F(ReplaceAccounts, OnlyAChangedScanIsWritten) {
  const ScannedKey r1{"R1", "ssh-ed25519 R1 r"};
  const ScannedKey a1{"A1", "ssh-ed25519 A1 a"};
  const ScannedKey a2{"A2", "ssh-rsa A2 b"};
  const ScannedKey s1{"S1", "ssh-ed25519 S1 s"};
  const std::vector<ScannedAccount> stored{
      {"root", {r1}}, {"alice", {a1, a2}}, {"svc", {s1}}, {"bob", {}}};
  struct Change {
    const char* what;
    std::vector<ScannedAccount> scanned;
    int rows;  // written: rows are overwritten in place where they differ
  };
  const std::vector<Change> changes{
      {"a key line",
       {{"root", {r1}}, {"alice", {{"A1", "ssh-ed25519 A1 x"}, a2}}, {"svc", {s1}}, {"bob", {}}},
       1},
      {"a key body",
       {{"root", {r1}}, {"alice", {{"A9", a1.line}, a2}}, {"svc", {s1}}, {"bob", {}}},
       1},
      {"the keys' order", {{"root", {r1}}, {"alice", {a2, a1}}, {"svc", {s1}}, {"bob", {}}}, 2},
      {"a key more", {{"root", {r1}}, {"alice", {a1, a2}}, {"svc", {s1}}, {"bob", {s1}}}, 1},
      {"a key fewer", {{"root", {r1}}, {"alice", {a1}}, {"svc", {s1}}, {"bob", {}}}, 1},
      {"an account more",
       {{"root", {r1}}, {"alice", {a1, a2}}, {"svc", {s1}}, {"bob", {}}, {"carol", {}}},
       1},
      {"an account fewer", {{"root", {r1}}, {"alice", {a1, a2}}, {"svc", {s1}}}, 1},
      // Two accounts renamed in place, one key overwritten and one moved across.
      {"the accounts' order", {{"alice", {a1, a2}}, {"root", {r1}}, {"svc", {s1}}, {"bob", {}}}, 6},
      {"a renamed account", {{"root", {r1}}, {"alice", {a1, a2}}, {"svc", {s1}}, {"bobby", {}}}, 1},
      // Four accounts and, with them, their four keys.
      {"no accounts", {}, 8},
  };

  const auto changes_so_far = [&] { return store().db().getTotalChanges(); };
  // Replaces and says whether it wrote.
  const auto replace = [&](const std::vector<ScannedAccount>& scanned) {
    const auto wrote = replace_accounts(store(), server_, scanned);
    EXPECT_TRUE(wrote) << wrote.error().chain();
    return wrote.value_or(false);
  };
  const auto before = changes_so_far();
  EXPECT_FALSE(replace(stored));
  EXPECT_EQ(changes_so_far(), before);
  EXPECT_EQ(accounts(server_), by_name(stored));

  for (const auto& [what, scanned, rows] : changes) {
    SCOPED_TRACE(what);
    const auto unchanged = changes_so_far();
    EXPECT_TRUE(replace(scanned));
    EXPECT_EQ(changes_so_far() - unchanged, rows);
    EXPECT_EQ(accounts(server_), by_name(scanned));
    const auto written = changes_so_far();
    EXPECT_FALSE(replace(scanned));
    EXPECT_EQ(changes_so_far(), written);
    EXPECT_TRUE(replace(stored));
  }
}

using HistorySamples = ReplaceAccounts;

// The samples a rescan brings again as stored write nothing; any difference writes, and what is
// stored afterwards is what the upserts in order would leave.
TEST_F(HistorySamples, OnlyChangedSamplesAreWritten) {
  const std::vector<HistorySample> stored{{server_, "2026-02-01", 1, 4, false},
                                          {server_, "2026-02-02", 0, 3, true},
                                          {other_, "2026-02-01", 2, 2, false}};
  struct Case {
    const char* what;
    std::vector<HistorySample> scanned;
    bool writes;
  };
  const std::vector<Case> cases{
      {"the same again", stored, false},
      {"a subset", {stored[1]}, false},
      {"nothing", {}, false},
      {"security", {{server_, "2026-02-01", 2, 4, false}, stored[1]}, true},
      {"updates", {stored[0], {server_, "2026-02-02", 0, 9, true}}, true},
      {"reboot", {{other_, "2026-02-01", 2, 2, true}}, true},
      {"a new day", {stored[0], {server_, "2026-02-03", 0, 0, false}}, true},
      {"a day between stored ones", {{server_, "2026-01-31", 0, 0, false}, stored[1]}, true},
      {"the other server's day for this one", {{server_, "2026-02-01", 2, 2, false}}, true},
      {"a changed sample made good by a later one of the same day",
       {{server_, "2026-02-01", 7, 7, true}, stored[0]},
       false},
      {"a stored sample changed by a later one of the same day",
       {stored[0], {server_, "2026-02-01", 7, 7, true}},
       true},
  };
  ASSERT_TRUE(upsert_history_samples(store(), stored));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::pair<std::int64_t, std::string>, HistorySample> expected;
    for (const HistorySample& sample : stored) expected[{sample.server_id, sample.date}] = sample;
    for (const HistorySample& sample : c.scanned)
      expected[{sample.server_id, sample.date}] = sample;
    const auto before = store().db().getTotalChanges();
    ASSERT_TRUE(upsert_history_samples(store(), c.scanned));
    EXPECT_EQ(store().db().getTotalChanges() > before, c.writes);
    std::vector<HistorySample> held = load_history(store(), server_).value();
    const std::vector<HistorySample> others = load_history(store(), other_).value();
    held.insert(held.end(), others.begin(), others.end());
    std::vector<HistorySample> wanted;
    for (const auto& [key, sample] : expected) wanted.push_back(sample);
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
      return std::pair(a.server_id, a.date) < std::pair(b.server_id, b.date);
    });
    EXPECT_EQ(held, wanted);
    store().db().exec("DELETE FROM history");
    ASSERT_TRUE(upsert_history_samples(store(), stored));
  }
}

}  // namespace
}  // namespace tarnwick::store
