/*
 * Tests what load_snapshot builds through the fixture's load(): sort orders of keyring keys, tabs,
 * servers and accounts, the derived login user and active flag, per-key type, comment and known
 * flag, and per-account body lookup. The Rows tests then cover the rows built for the current tab,
 * collapsing, filtering, selection and index clamping after a reload. Tests seed the store first
 * and load afterwards; some change in-memory fields and call rebuild_rows without reloading. The
 * free helpers flatten loaded state into strings for comparison.
 */
#include "model/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/queries.hpp"
#include "unit/model/model_fixture.hpp"
#include "util/text.hpp"

namespace tarnwick::model {
namespace {

using Snapshot = testing::ModelFixture;

std::vector<std::string> keyring_names(const AppState& state) {
  std::vector<std::string> names;
  for (const auto& key : state.keyring) names.push_back(key.name);
  return names;
}

std::vector<std::string> host_names(const store::Tab& tab) {
  std::vector<std::string> names;
  for (const auto& server : tab.servers) names.push_back(server.ssh_hostname);
  return names;
}

std::vector<std::string> row_labels(const AppState& state) {
  std::vector<std::string> labels;
  const store::Tab& tab = state.tabs.at(state.current_tab);
  for (const Row& row : state.rows) {
    const store::Server& server = tab.servers.at(row.server);
    labels.push_back(row.kind == RowKind::Server ? server.ssh_hostname
                                                 : "  " + server.users.at(row.user).name);
  }
  return labels;
}

// Names with "::" form groups, and grouped keys come before ungrouped ones. Groups compare
// lowercased, so "ci" precedes "web", and "Web::alpha" precedes "web::deploy" by label.
// keyring_bodies gathers every body.
TEST_F(Snapshot, KeyringGroupsComeFirstAndCompareLowercased) {
  keyring_key("web::deploy", "B1");
  keyring_key("Web::alpha", "B2");
  keyring_key("backup", "B3");
  keyring_key("ci::x", "B4");
  load();
  EXPECT_EQ(keyring_names(state()),
            (std::vector<std::string>{"ci::x", "Web::alpha", "web::deploy", "backup"}));
  EXPECT_EQ(state().keyring_bodies, (std::set<std::string>{"B1", "B2", "B3", "B4"}));
}

// Group and label are trimmed before comparing, so "ops :: laptop" sorts as ops/laptop between
// alpha and zebra. "  ::bare" has an empty group, counts as ungrouped and sorts after "Able",
// while shown names keep their spacing.
TEST_F(Snapshot, KeyringGroupAndLabelAreTrimmed) {
  keyring_key("ops::zebra", "B1");
  keyring_key("ops :: laptop", "B2");
  keyring_key("ops::alpha", "B3");
  keyring_key("  ::bare", "B4");  // an empty group is no group
  keyring_key("Able", "B5");
  load();
  EXPECT_EQ(keyring_names(state()), (std::vector<std::string>{"ops::alpha", "ops :: laptop",
                                                              "ops::zebra", "Able", "  ::bare"}));
}

// "A.example" and "a.example" tie when lowercased, so id decides; A was inserted first and the id
// check shows it has the smaller id.
TEST_F(Snapshot, ServersSortByLowercasedNameThenId) {
  const auto t = tab("default");
  server(t, "b.example");
  server(t, "A.example");
  server(t, "a.example");
  load();
  ASSERT_EQ(state().tabs.size(), 1u);
  EXPECT_EQ(host_names(state().tabs[0]),
            (std::vector<std::string>{"A.example", "a.example", "b.example"}));
  EXPECT_EQ(state().tabs[0].servers[0].id + 1, state().tabs[0].servers[1].id);
}

TEST_F(Snapshot, TabsFollowOrdinalAndDeletedOnesAreSkipped) {
  const auto first = tab("one");
  tab("two");
  const auto third = tab("three");
  server(third, "kept");
  // The deleted tab is left out of the load; the remaining ones keep their order.
  ASSERT_TRUE(store::delete_tab(db(), first));
  load();
  ASSERT_EQ(state().tabs.size(), 2u);
  EXPECT_EQ(state().tabs[0].name, "two");
  EXPECT_EQ(state().tabs[1].name, "three");
  EXPECT_EQ(host_names(state().tabs[1]), std::vector<std::string>{"kept"});
}

// Active needs an unlocked master key; in a sudo tab it also needs the login user to be exactly
// "root" or a sudo password on the server or tab. login_user is the server user when set, else the
// tab user, and has_own_user says whether the server set one.
TEST_F(Snapshot, LoginUserAndActiveServers) {
  struct Case {
    const char* name;
    bool unlocked;
    bool tab_sudo;
    const char* tab_user;
    std::optional<std::string> server_user;
    bool server_password;
    bool tab_password;
    bool active;
  } cases[] = {
      {"locked", false, false, "root", std::nullopt, true, true, false},
      {"no sudo", true, false, "deploy", std::nullopt, false, false, true},
      {"sudo as root", true, true, "root", std::nullopt, false, false, true},
      {"sudo as root by server", true, true, "deploy", "root", false, false, true},
      {"sudo without password", true, true, "deploy", std::nullopt, false, false, false},
      {"sudo, server password", true, true, "deploy", std::nullopt, true, false, true},
      {"sudo, tab password", true, true, "deploy", "ops", false, true, true},
      {"ROOT is not root", true, true, "ROOT", std::nullopt, false, false, false},
  };
  // Each case makes its own tab, so tabs.back() is the one just seeded; resetting master_key each
  // pass keeps an earlier unlock from reaching the locked case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = tab(c.name);
    ASSERT_TRUE(store::set_tab_sudo(db(), t, c.tab_sudo));
    ASSERT_TRUE(store::set_tab_user(db(), t, c.tab_user));
    if (c.tab_password) {
      ASSERT_TRUE(store::set_tab_sudo_password(db(), t, store::Blob{1, 2}));
    }
    const auto s = server(t, "host");
    if (c.server_user) {
      ASSERT_TRUE(store::set_server_user(db(), s, c.server_user));
    }
    if (c.server_password) {
      ASSERT_TRUE(store::set_server_sudo_password(db(), s, store::Blob{3}));
    }
    state().master_key.reset();
    if (c.unlocked) unlock();
    load();
    const store::Server& loaded = state().tabs.back().servers.at(0);
    EXPECT_EQ(loaded.active, c.active);
    EXPECT_EQ(loaded.has_own_user, c.server_user.has_value());
    EXPECT_EQ(loaded.login_user, c.server_user.value_or(c.tab_user));
  }
}

TEST_F(Snapshot, KeyDerivedValues) {
  keyring_key("mine", "KNOWN");
  const auto s = server(tab("default"), "host");
  const auto u = user(s, "alice");
  authorized(u, "KNOWN", "ssh-ed25519 KNOWN");
  // Type is the first word and the comment joins the words after the body with single spaces, so
  // "a \t b" gives "a b"; an empty line gives empty type and comment.
  authorized(u, "OTHER", "ssh-rsa   OTHER  a \t b");
  authorized(u, "BARE", "");
  load();
  const store::User& alice = state().tabs[0].servers[0].users.at(0);
  ASSERT_EQ(alice.keys.size(), 3u);
  EXPECT_EQ(alice.keys[0].type(), "ssh-ed25519");
  EXPECT_EQ(alice.keys[0].comment(), "");
  EXPECT_TRUE(alice.keys[0].known);
  EXPECT_EQ(alice.keys[1].type(), "ssh-rsa");
  EXPECT_EQ(alice.keys[1].comment(), "a b");
  EXPECT_FALSE(alice.keys[1].known);
  EXPECT_EQ(alice.keys[2].type(), "");
  EXPECT_EQ(alice.keys[2].comment(), "");
  // Only KNOWN is in the keyring, so OTHER and BARE make two unknown keys.
  EXPECT_EQ(alice.unknown_keys, 2);
  for (const char* body : {"BARE", "KNOWN", "OTHER"}) EXPECT_TRUE(store::has_body(alice, body));
  // has_body matches whole bodies only: the empty string, a prefix, an extension and an absent
  // body all fail.
  for (const char* body : {"", "KNOW", "KNOWNX", "ZZZ"}) EXPECT_FALSE(store::has_body(alice, body));
}

TEST_F(Snapshot, KnownKeysMatchTheKeyringBodyExactly) {
  // Many keyring bodies sharing their last bytes and lengths, so that they crowd one slot.
  std::vector<std::string> bodies;
  // Twenty bodies a to t share one tail and length, so known must compare the full text.
  for (char c = 'a'; c <= 't'; ++c) bodies.push_back(std::string(1, c) + "-same-tail-12345678");
  for (const std::string& body : bodies) keyring_key("k" + body, body);
  keyring_key("short", "S");
  const auto u = user(server(tab("default"), "host"), "alice");
  const std::vector<std::string> lines = {bodies[0],
                                          bodies[19],
                                          "S",
                                          "u-same-tail-12345678",
                                          "a-same-tail-1234567",
                                          "same-tail-12345678",
                                          "s",
                                          ""};
  for (const std::string& body : lines) authorized(u, body, "ssh-ed25519 " + body);
  load();
  const store::User& alice = state().tabs[0].servers[0].users.at(0);
  ASSERT_EQ(alice.keys.size(), lines.size());
  // Unknown ones: "u-…" has the same length but is not in the keyring, two are one byte short, "s"
  // differs from "S" only by case, and the last is empty: five of eight.
  const std::vector<bool> known = {true, true, true, false, false, false, false, false};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(alice.keys[i].known, known[i]) << "body '" << lines[i] << "'";
  }
  EXPECT_EQ(alice.unknown_keys, 5);
}

TEST_F(Snapshot, AccountBodiesAreASetOverItsKeys) {
  const auto s = server(tab("default"), "host");
  const auto many = user(s, "many");
  // Out of order and repeated: the stored order stays, every body is found, no other is.
  const std::vector<std::string> bodies = {"M", "C", "X", "A", "C", "Q", "B", "M", "Z", "D"};
  for (const std::string& body : bodies) authorized(many, body, "ssh-ed25519 " + body);
  user(s, "none");
  load();
  const auto& users = state().tabs[0].servers[0].users;
  const store::User& loaded = users.at(0);
  ASSERT_EQ(loaded.keys.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(loaded.keys[i].body(), bodies[i]);
  for (const std::string& body : bodies) EXPECT_TRUE(store::has_body(loaded, body)) << body;
  // Absent probes include the empty string, doubled letters and lowercase "c", so the lookup is
  // exact and case-sensitive.
  for (const char* body : {"", "0", "AA", "E", "N", "ZZ", "c"}) {
    EXPECT_FALSE(store::has_body(loaded, body)) << body;
  }
  const store::User copy = loaded;  // a copy answers on its own keys
  EXPECT_TRUE(store::has_body(copy, "Q"));
  EXPECT_EQ(users.at(1).name, "none");
  EXPECT_FALSE(store::has_body(users.at(1), "M"));
}

TEST_F(Snapshot, GroupsAccountsAndKeysUnderTheirOwners) {
  const auto first = tab("first");
  const auto second = tab("second");
  const auto a = server(first, "a");
  const auto b = server(second, "b");
  const auto gone = server(second, "gone");
  const auto alice = user(a, "alice");
  const auto bob = user(b, "bob");
  const auto ghost = user(gone, "ghost");
  // Interleaved inserts: each account keeps its keys in stored order.
  authorized(bob, "B2", "ssh-ed25519 B2 second");
  authorized(alice, "A1", "ssh-ed25519 A1");
  authorized(bob, "B1", "ssh-ed25519 B1 first");
  authorized(ghost, "G1", "ssh-ed25519 G1");
  // An account added to the first server after the others, with a key stored last.
  const auto aaron = user(a, "aaron");
  authorized(aaron, "R1", "ssh-ed25519 R1");
  authorized(alice, "A2", "ssh-ed25519 A2");
  ASSERT_TRUE(store::delete_server(db(), gone));
  load();
  ASSERT_EQ(state().tabs.size(), 2u);
  ASSERT_EQ(host_names(state().tabs[1]), std::vector<std::string>{"b"});
  const store::User& b_user = state().tabs[1].servers[0].users.at(0);
  EXPECT_EQ(b_user.name, "bob");
  ASSERT_EQ(b_user.keys.size(), 2u);
  EXPECT_EQ(b_user.keys[0].body(), "B2");
  EXPECT_EQ(b_user.keys[1].body(), "B1");
  const auto& a_users = state().tabs[0].servers[0].users;
  ASSERT_EQ(a_users.size(), 2u);
  EXPECT_EQ(a_users[0].name, "aaron");
  ASSERT_EQ(a_users[0].keys.size(), 1u);
  EXPECT_EQ(a_users[0].keys[0].body(), "R1");
  EXPECT_EQ(a_users[1].name, "alice");
  ASSERT_EQ(a_users[1].keys.size(), 2u);
  EXPECT_EQ(a_users[1].keys[0].body(), "A1");
  EXPECT_EQ(a_users[1].keys[1].body(), "A2");
  load();  // a reload replaces, never appends
  EXPECT_EQ(state().tabs[1].servers[0].users.at(0).keys.size(), 2u);
}

// No-break space and em space count as separators, and the double ASCII space in the comment
// collapses to one.
TEST_F(Snapshot, NonAsciiKeyLinesSplitOnUnicodeSpace) {
  const auto u = user(server(tab("default"), "host"), "alice");
  authorized(u, "X", "ssh-ed25519\u00a0X\u2003ünïcode  comment");
  load();
  const store::AuthorizedKey& key = state().tabs[0].servers[0].users[0].keys.at(0);
  EXPECT_EQ(key.type(), "ssh-ed25519");
  EXPECT_EQ(key.comment(), "ünïcode comment");
}

// The key type and comment of a line as the general white-space split gives them.
std::pair<std::string, std::string> split_fields(std::string_view line) {
  const std::vector<std::string_view> fields = util::split_whitespace(line);
  std::string comment;
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (i > 2) comment += ' ';
    comment += fields[i];
  }
  return {fields.empty() ? std::string() : std::string(fields[0]), comment};
}

// Each stored body is "B" plus the index, unrelated to the line, so body() must return the stored
// body and not a field parsed from the line. Type and comment must agree with
// util::split_whitespace across control characters, Unicode spaces, invalid UTF-8 and an embedded
// NUL, which the s suffix keeps in the string.
TEST_F(Snapshot, KeyLineFieldsFollowTheWhiteSpaceSplit) {
  using namespace std::string_literals;
  const std::vector<std::string> lines = {
      "",
      "   ",
      "ssh-ed25519",
      " ssh-ed25519 \t",
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@host",
      "a\tb\nc\vd\fe\rf g",
      "type body  one two\t\tthree   ",
      "x y\x01z \x1fw\x7fv",                          // control characters inside fields
      "1234567 12345678 123456789 1234567812345678",  // fields around eight bytes long
      "type body com\u00a0ment",                      // no-break space
      "type\u2003body rest",                          // em space
      "type body \xff\xfe bad",                       // invalid UTF-8
      "nul\0inside body c"s,
  };
  const auto u = user(server(tab("default"), "host"), "alice");
  for (std::size_t i = 0; i < lines.size(); ++i) authorized(u, "B" + std::to_string(i), lines[i]);
  load();
  const store::User& alice = state().tabs[0].servers[0].users.at(0);
  ASSERT_EQ(alice.keys.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const store::AuthorizedKey& key = alice.keys[i];
    EXPECT_EQ(key.line(), lines[i]) << i;
    EXPECT_EQ(key.body(), "B" + std::to_string(i)) << i;
    const auto [type, comment] = split_fields(lines[i]);
    EXPECT_EQ(key.type(), type) << i;
    EXPECT_EQ(key.comment(), comment) << i;
  }
  EXPECT_EQ(alice.keys[7].comment(), "\x1fw\x7fv");
  EXPECT_EQ(alice.keys[10].comment(), "rest");
}

// Accounts come back sorted by name whatever their insert order.
TEST_F(Snapshot, AccountsAreOrderedByName) {
  const auto s = server(tab("default"), "host");
  user(s, "zed");
  user(s, "alice");
  user(s, "mallory");
  load();
  const auto& users = state().tabs[0].servers[0].users;
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].name, "alice");
  EXPECT_EQ(users[1].name, "mallory");
  EXPECT_EQ(users[2].name, "zed");
}

class Rows : public testing::ModelFixture {
 protected:
  // One tab holds web1 with deploy and root and db1 with postgres and the comment "Primary
  // Database", loaded once before each test.
  void SetUp() override {
    ModelFixture::SetUp();
    const auto t = tab("default");
    web_ = server(t, "web1", "10.0.0.5");
    user(web_, "deploy");
    user(web_, "root");
    db_ = server(t, "db1", "10.0.0.9");
    user(db_, "postgres");
    ASSERT_TRUE(store::set_server_comment(db(), db_, std::string("Primary Database")));
    load();
  }
  std::int64_t web_ = 0;
  std::int64_t db_ = 0;
};

TEST_F(Rows, ServersThenTheirAccounts) {
  // db1 sorts before web1, and each server row is followed by its account rows.
  EXPECT_EQ(row_labels(state()),
            (std::vector<std::string>{"db1", "  postgres", "web1", "  deploy", "  root"}));
  // Cursor 3 is deploy's row, so the selected server is its owner; cursor 2 is web1's own row,
  // where no account is selected.
  state().cursor = 3;
  EXPECT_EQ(state().selected_server()->ssh_hostname, "web1");
  EXPECT_EQ(state().selected_user()->name, "deploy");
  state().cursor = 2;
  EXPECT_EQ(state().selected_user(), nullptr);
}

TEST_F(Rows, CollapsedServerContributesOneRow) {
  // A collapsed server shows only its server row; clearing the in-memory flag and calling
  // rebuild_rows without reloading brings back its two account rows.
  ASSERT_TRUE(store::set_server_collapsed(db(), web_, true));
  load();
  EXPECT_EQ(row_labels(state()), (std::vector<std::string>{"db1", "  postgres", "web1"}));
  state().tabs[0].servers[1].collapsed = false;
  rebuild_rows(state());
  EXPECT_EQ(row_labels(state()).size(), 5u);
}

TEST_F(Rows, FilterInCapitalsMatchesCommentAndKeepsAllAccounts) {
  // The filter ignores case and matches the comment; a match on an account name shows the whole
  // server with every account, and "0.0.9" matches db1's address but not web1's.
  state().filter = "DATABASE";
  rebuild_rows(state());
  EXPECT_EQ(row_labels(state()), (std::vector<std::string>{"db1", "  postgres"}));
  state().filter = "DEPLOY";  // an account name shows the whole server
  rebuild_rows(state());
  EXPECT_EQ(row_labels(state()), (std::vector<std::string>{"web1", "  deploy", "  root"}));
  state().filter = "0.0.9";
  rebuild_rows(state());
  EXPECT_EQ(row_labels(state()), (std::vector<std::string>{"db1", "  postgres"}));
}

TEST_F(Rows, FilterHidingEverythingLeavesNoRowsAndCursorZero) {
  // With no rows the cursor falls to 0 and every selector returns null instead of indexing.
  state().cursor = 4;
  state().filter = "nothing-matches";
  rebuild_rows(state());
  EXPECT_TRUE(state().rows.empty());
  EXPECT_EQ(state().cursor, 0u);
  EXPECT_EQ(state().selected_row(), nullptr);
  EXPECT_EQ(state().selected_server(), nullptr);
}

TEST_F(Rows, IndexesAreClampedAfterReload) {
  keyring_key("a", "A");
  keyring_key("b", "B");
  state().cursor = 4;
  state().active_key = 7;
  // With web1 gone only db1's two rows remain, so cursor 4 clamps to 1 and active_key 7 to the
  // last keyring index 1; current_tab 5 clamps to the single tab, 0.
  ASSERT_TRUE(store::delete_server(db(), web_));
  load();
  EXPECT_EQ(state().cursor, 1u);  // last of db1's two rows
  EXPECT_EQ(state().active_key, 1u);
  state().current_tab = 5;
  load();
  EXPECT_EQ(state().current_tab, 0u);
}

// Lowercasing covers non-ASCII letters, so "ÄRG" and "ärger" match, but no accent folding happens,
// so "arger" does not; an empty filter matches.
TEST(MatchesFilter, UnicodeLowerCasing) {
  store::Server server;
  server.ssh_hostname = "ÄRGER.example";
  EXPECT_TRUE(matches_filter(server, ""));
  EXPECT_TRUE(matches_filter(server, "ärger"));
  EXPECT_TRUE(matches_filter(server, "ÄRG"));
  EXPECT_FALSE(matches_filter(server, "arger"));
}

}  // namespace
}  // namespace tarnwick::model
