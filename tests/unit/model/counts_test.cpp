// The counts the frames show follow the model, the filter and the active key.
#include "model/counts.hpp"

#include <gtest/gtest.h>

#include "unit/model/model_fixture.hpp"

namespace tarnwick::model {
namespace {

// Three servers: web, db and one named empty that has no accounts.
class Counts : public testing::ModelFixture {
 protected:
  // Key a sits on web (root) and on db (carol); key b sits only on db (alice). update_counts runs
  // right after load, so each test starts from kept counts.
  void SetUp() override {
    ModelFixture::SetUp();
    keyring_key("a", "AAAAa");
    keyring_key("b", "AAAAb");
    const std::int64_t main = tab("main");
    web_ = server(main, "web");
    authorized(user(web_, "root"), "AAAAa", "ssh-ed25519 AAAAa");
    const std::int64_t db_server = server(main, "db");
    const std::int64_t alice = user(db_server, "alice");
    authorized(alice, "AAAAb", "ssh-ed25519 AAAAb");
    authorized(user(db_server, "carol"), "AAAAa", "ssh-ed25519 AAAAa");
    server(main, "empty");
    load();
    update_counts(state());
  }

  // Checks the kept counts against the given numbers, then recounts with count_servers so the kept
  // matching and lacking must equal a fresh count.
  void expect_counts(std::size_t matching, std::size_t with_accounts, std::size_t lacking) {
    const ServerCounts kept = current_counts(state());
    EXPECT_EQ(kept.total, 3u);
    EXPECT_EQ(kept.matching, matching);
    EXPECT_EQ(kept.with_accounts, with_accounts);
    EXPECT_EQ(kept.lacking, lacking);
    const ServerCounts now = count_servers(state());
    EXPECT_EQ(now.matching, kept.matching);
    EXPECT_EQ(now.lacking, kept.lacking);
  }

  std::int64_t web_ = 0;
};

TEST_F(Counts, KeptCountsNeverOutliveWhatTheyCount) {
  ASSERT_EQ(state().keyring[0].body, "AAAAa");
  expect_counts(3, 2, 0);
  // With b active, web lacks it. The kept lacking count shows 1 with no update_counts, so kept
  // counts follow the active key.
  state().active_key = 1;  // b: web lacks it, before any update
  expect_counts(3, 2, 1);
  update_counts(state());
  // The upper-case "WE" still matches only web, so matching and with_accounts fall to 1.
  state().filter = "WE";
  rebuild_rows(state());
  expect_counts(1, 1, 1);
  update_counts(state());
  expect_counts(1, 1, 1);
  // Giving web an account with b, then refreshing web alone, drops lacking to 0.
  authorized(user(web_, "bob"), "AAAAb", "ssh-ed25519 AAAAb");
  ASSERT_TRUE(refresh_servers(state(), db(), {web_}));
  expect_counts(1, 1, 0);
}

TEST_F(Counts, LacksKeyNeedsAccountsAndAKey) {
  const store::Tab& tab = *state().tab();
  const store::KeyringKey& a = state().keyring[0];
  for (const store::Server& server : tab.servers) {
    const store::KeyringKey& b = state().keyring[1];
    const std::optional<bool> none;
    // A server with no accounts gives nullopt for any key. A server lacks a key only if none of
    // its accounts has it, so db does not lack b, which only alice holds.
    EXPECT_EQ(lacks_key(server, &a), server.ssh_hostname == "empty" ? none : false);
    EXPECT_EQ(lacks_key(server, &b), server.ssh_hostname == "empty" ? none
                                     : server.ssh_hostname == "web" ? std::optional(true)
                                                                    : std::optional(false))
        << server.ssh_hostname;
    EXPECT_EQ(lacks_key(server, nullptr), std::nullopt);
  }
}

}  // namespace
}  // namespace tarnwick::model
