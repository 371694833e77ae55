// Reading some servers again ends where a full load of the store would.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <string>

#include "model/state.hpp"
#include "unit/model/model_fixture.hpp"

namespace tarnwick::model {
namespace {

// Ids, names, derived values and rows: what the two models must agree on.
std::string outline(const AppState& state) {
  // Renders a model as one string so one EXPECT_EQ compares two models: per tab each server's id,
  // hostname, login user, active mark (+ or -) and per account its name, key count and unknown-key
  // count, then every row's server id and the cursor. Anything not written here, such as comments
  // or key lines, is not compared.
  std::string out;
  for (const store::Tab& tab : state.tabs) {
    out += "tab " + tab.name + ":";
    for (const store::Server& server : tab.servers) {
      out += " " + std::to_string(server.id) + "=" + server.ssh_hostname + "/" + server.login_user +
             (server.active ? "+" : "-") + "[";
      for (const store::User& user : server.users) {
        out += user.name + "#" + std::to_string(user.keys.size()) + "?" +
               std::to_string(user.unknown_keys) + ",";
      }
      out += "]";
    }
    out += "\n";
  }
  for (const Row& row : state.rows) out += std::to_string(row.server_id) + ",";
  out += " cursor " + std::to_string(state.cursor);
  return out;
}

// Tab main holds alpha to delta, each with account root holding body AAAAk, which the keyring
// knows; tab other holds echo with no accounts. ids_ keeps them in that order, so echo is index 4.
class Refresh : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    keyring_key("k", "AAAAk");
    main_ = tab("main");
    other_ = tab("other");
    for (const char* host : {"alpha", "bravo", "charlie", "delta"}) {
      const std::int64_t id = server(main_, host);
      authorized(user(id, "root"), "AAAAk", "ssh-ed25519 AAAAk");
      ids_.push_back(id);
    }
    ids_.push_back(server(other_, "echo"));
  }

  void sql(const std::string& statement) { db().db().exec(statement); }

  // Refreshes `ids` in the model, loads a second model fresh and compares them.
  void expect_as_loaded(const std::set<std::int64_t>& ids) {
    AppState fresh;
    // Copying current_tab first makes both models build rows for the same tab.
    fresh.current_tab = state().current_tab;
    ASSERT_TRUE(load_snapshot(fresh, db()));
    // Updates state() in place for just these ids; on failure the error chain is printed.
    auto refreshed = refresh_servers(state(), db(), ids);
    ASSERT_TRUE(refreshed) << refreshed.error().chain();
    // The fresh model has no selection to keep: compare the fleet, then the rows.
    fresh.cursor = state().cursor;
    EXPECT_EQ(outline(state()), outline(fresh));
  }

  std::int64_t main_ = 0;
  std::int64_t other_ = 0;
  std::vector<std::int64_t> ids_;
};

// Cases run in sequence on one model, each starting from the previous case's result, and after
// every change a refresh of only the touched id must match a full load.
TEST_F(Refresh, ServersMoveWhereAFullLoadPutsThem) {
  struct Case {
    const char* what;
    std::string change;
    std::size_t server;  // index into ids_
  };
  const std::vector<Case> cases{
      {"renamed to sort first", "UPDATE servers SET ssh_hostname = 'Aardvark' WHERE id = {}", 3},
      {"renamed to an equal name", "UPDATE servers SET ssh_hostname = 'bravo' WHERE id = {}", 0},
      {"moved to the other tab", "UPDATE servers SET tab_id = {other} WHERE id = {}", 1},
      {"soft-deleted", "UPDATE servers SET deleted_at = datetime('now') WHERE id = {}", 2},
      {"account gone",
       "DELETE FROM authorized_keys WHERE user_id IN (SELECT id FROM users "
       "WHERE server_id = {}); DELETE FROM users WHERE server_id = {}",
       4},
  };
  load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string statement = c.change;
    const std::string id = std::to_string(ids_[c.server]);
    // "{other}" is seven characters and is replaced once with the other tab's id.
    if (const std::size_t at = statement.find("{other}"); at != std::string::npos) {
      statement.replace(at, 7, std::to_string(other_));
    }
    // Every "{}" becomes the server id; the account-gone case has two. The search restarts each
    // pass and ends because the id has no braces.
    for (std::size_t at; (at = statement.find("{}")) != std::string::npos;) {
      statement.replace(at, 2, id);
    }
    sql(statement);
    expect_as_loaded({ids_[c.server]});
  }
}

TEST_F(Refresh, ANewServerAndAnUnknownIdAreReadAsAFullLoadWould) {
  load();
  // A second server named bravo ties with an existing name, so its place among equal names must
  // come out as the full load orders it.
  const std::int64_t added = server(main_, "bravo");
  authorized(user(added, "zed"), "AAAAx", "ssh-rsa AAAAx");
  // 424242 matches no server, and refreshing it must leave the model as a full load would.
  expect_as_loaded({added, 424242});
}

TEST_F(Refresh, TheSelectionStaysOnItsAccount) {
  const std::int64_t bravo = ids_[1];
  user(bravo, "alice");
  load();
  // Scans for bravo's account row with user index 0; accounts sort by name, so alice precedes root
  // at index 0.
  std::size_t alice = 0;
  while (alice < state().rows.size() &&
         !(state().rows[alice].server_id == bravo && state().rows[alice].kind == RowKind::Account &&
           state().rows[alice].user == 0)) {
    ++alice;
  }
  state().cursor = alice;
  ASSERT_NE(state().selected_user(), nullptr);
  ASSERT_EQ(state().selected_user()->name, "alice");
  // A new account sorting before alice moves her row down one.
  user(bravo, "aaron");
  // Renaming to zulu moves bravo after charlie and delta, so its rows shift as well.
  sql("UPDATE servers SET ssh_hostname = 'zulu' WHERE id = " + std::to_string(bravo));
  ASSERT_TRUE(refresh_servers(state(), db(), {bravo}));
  ASSERT_NE(state().selected_user(), nullptr);
  EXPECT_EQ(state().selected_user()->name, "alice");
  EXPECT_EQ(state().selected_server()->ssh_hostname, "zulu");
}

}  // namespace
}  // namespace tarnwick::model
