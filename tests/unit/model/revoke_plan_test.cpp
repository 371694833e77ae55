/*
 * Tests plan_revoke, which walks a loaded model's tabs for one keyring key and lists each account
 * holding that key's body either as a target or as skipped with a reason. The tests also check
 * that loaded keyring keys carry fingerprints. Each test seeds the store through the fixture
 * helpers, unlocks or not, then calls load() before planning, since plan_revoke reads only the
 * in-memory tabs. The holder helper creates an account with one authorized line per body.
 * key_named finds a loaded keyring key by name.
 */
#include "model/revoke_plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model_fixture.hpp"
#include "store/key_parts.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarnwick::model {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Opaque key bodies; most plans revoke GONE, and KEPT is held only where a test wants an account
// that must not be touched.
constexpr const char* GONE = "AAAAC3NzaC1lZDI1NTE5AAAAIRevokedKeyRevokedKeyRevokedKey0000000000";
constexpr const char* KEPT = "AAAAC3NzaC1lZDI1NTE5AAAAIKeptKeyKeptKeyKeptKeyKeptKeyKeptKey000000";

// Wraps a body as a full authorized line with a type and a one-word comment.
std::string line_of(const char* body) { return std::string("ssh-ed25519 ") + body + " c"; }

class RevokePlanTest : public testing::ModelFixture {
 protected:
  std::int64_t holder(std::int64_t server, const char* account, std::vector<const char*> bodies) {
    const std::int64_t id = user(server, account);
    for (const char* body : bodies) authorized(id, body, line_of(body));
    return id;
  }
  // On a missing name this records a non-fatal failure and returns the first keyring key so the
  // test can go on; that needs a non-empty keyring.
  const store::KeyringKey& key_named(const std::string& name) {
    for (const store::KeyringKey& key : state().keyring) {
      if (key.name == name) return key;
    }
    ADD_FAILURE() << name;
    return state().keyring.front();
  }
  // Flattens targets to "tab/host account" strings so a whole plan is checked with one
  // ElementsAre.
  static std::vector<std::string> names(const std::vector<RevokeAccount>& accounts) {
    std::vector<std::string> out;
    for (const RevokeAccount& a : accounts)
      out.push_back(a.tab_name + "/" + a.ssh_hostname + " " + a.account);
    return out;
  }
};

// Three tabs: a plain root tab, a sudo tab with one server lacking its password, and a tab whose
// login key is the revoked one.
TEST_F(RevokePlanTest, EveryHolderOfEveryTabIsATargetOrSkippedWithItsReason) {
  keyring_key("laptop", GONE);
  keyring_key("kept", KEPT);
  const std::int64_t plain = tab("plain");
  const std::int64_t web1 = server(plain, "web-1");
  // alice holds both keys and bob only KEPT, so bob appears in the KEPT plan but not in the GONE
  // one.
  holder(web1, "alice", {KEPT, GONE});
  holder(web1, "bob", {KEPT});
  holder(server(plain, "web-2"), "root", {GONE});

  const std::int64_t sudo = tab("sudo");
  ASSERT_TRUE(store::set_tab_sudo(db(), sudo, true));
  ASSERT_TRUE(store::set_tab_user(db(), sudo, "deploy"));
  const std::int64_t db1 = server(sudo, "db-1");
  // A sudo password of its own makes db-1 active in a sudo tab whose login user is deploy; db-2
  // gets none and loads inactive.
  ASSERT_TRUE(store::set_server_sudo_password(db(), db1, store::Blob(48, 1)));
  holder(db1, "carol", {GONE});
  holder(server(sudo, "db-2"), "dave", {GONE});  // no password: inactive

  const std::int64_t self = tab("self");
  ASSERT_TRUE(store::set_tab_user(db(), self, "ops"));
  ASSERT_TRUE(store::set_tab_self_key(db(), self, std::string(GONE)));
  const std::int64_t app1 = server(self, "app-1");
  // ops is app-1's login user and the tab's self key is GONE, so removing it would cut the login;
  // erin holds the same body without that tie.
  holder(app1, "ops", {GONE});   // the login key on the login user
  holder(app1, "erin", {GONE});  // the same key on another account is taken
  const std::int64_t app2 = server(self, "app-2");
  // The server user overrides the tab user on app-2 only, so ops there is an ordinary holder and
  // becomes a target.
  ASSERT_TRUE(store::set_server_user(db(), app2, std::string("root")));
  holder(app2, "ops", {GONE});  // not this server's login user
  // Without unlock() every server loads inactive, as the locked-vault test shows, and nothing
  // would be targeted.
  unlock();
  load();

  const RevokePlan plan = plan_revoke(state().tabs, key_named("laptop"));
  EXPECT_EQ(plan.key.name, "laptop");
  // Expected targets run by tab, then server, then account, as the model holds them; bob is absent
  // because he does not hold GONE.
  EXPECT_THAT(names(plan.targets),
              ElementsAre("plain/web-1 alice", "plain/web-2 root", "sudo/db-1 carol",
                          "self/app-1 erin", "self/app-2 ops"));
  // Distinct counts over the five targets: web-1, web-2, db-1, app-1 and app-2 are five servers
  // across plain, sudo and self, three tabs.
  EXPECT_EQ(servers_of(plan.targets), 5u);
  EXPECT_EQ(tabs_of(plan.targets), 3u);
  ASSERT_EQ(plan.skipped.size(), 2u);
  EXPECT_EQ(plan.skipped[0].holder.account, "dave");
  EXPECT_EQ(plan.skipped[0].reason, RevokeSkip::InactiveServer);
  EXPECT_EQ(plan.skipped[1].holder.ssh_hostname, "app-1");
  EXPECT_EQ(plan.skipped[1].holder.account, "ops");
  EXPECT_EQ(plan.skipped[1].reason, RevokeSkip::LoginKey);
  EXPECT_EQ(plan.targets[0].server_id, web1);

  // A password that cannot be opened skips the server's holders, asked once per server.
  std::vector<std::string> asked;
  // The callback is asked per server whether its password opens; returning false for app-1 turns
  // its plain holder into a NoSudoPassword skip.
  const RevokePlan unreachable = plan_revoke(state().tabs, key_named("laptop"),
                                             [&](const store::Tab&, const store::Server& s) {
                                               asked.push_back(s.ssh_hostname);
                                               return s.ssh_hostname != "app-1";
                                             });
  // Inactive db-2 is never asked, and each other server is asked once even where it has two
  // holders.
  EXPECT_THAT(asked, ElementsAre("web-1", "web-2", "db-1", "app-1", "app-2"));
  EXPECT_THAT(names(unreachable.targets), ElementsAre("plain/web-1 alice", "plain/web-2 root",
                                                      "sudo/db-1 carol", "self/app-2 ops"));
  // Skips are dave (inactive), erin (password), then ops, which keeps LoginKey although app-1 also
  // failed the password check, so the login-key reason wins.
  ASSERT_EQ(unreachable.skipped.size(), 3u);
  EXPECT_EQ(unreachable.skipped[1].holder.account, "erin");
  EXPECT_EQ(unreachable.skipped[1].reason, RevokeSkip::NoSudoPassword);
  EXPECT_EQ(unreachable.skipped[2].holder.account, "ops");
  EXPECT_EQ(unreachable.skipped[2].reason, RevokeSkip::LoginKey) << "the lock is told first";
  EXPECT_EQ(revoke_skip_text(RevokeSkip::NoSudoPassword), "no sudo password");

  // The other key is held by two accounts of one server.
  const RevokePlan kept = plan_revoke(state().tabs, key_named("kept"));
  // bob now appears after alice on the same server; with no login-key or inactive case for KEPT,
  // nothing is skipped.
  EXPECT_THAT(names(kept.targets), ElementsAre("plain/web-1 alice", "plain/web-1 bob"));
  EXPECT_THAT(kept.skipped, IsEmpty());
}

TEST_F(RevokePlanTest, LockedVaultLeavesEveryHolderInactive) {
  keyring_key("laptop", GONE);
  holder(server(tab("plain"), "web-1"), "root", {GONE});
  load();  // not unlocked
  // front() is the only keyring key, laptop.
  const RevokePlan plan = plan_revoke(state().tabs, state().keyring.front());
  EXPECT_THAT(plan.targets, IsEmpty());
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_EQ(plan.skipped[0].reason, RevokeSkip::InactiveServer);
}

// The sole account holds only KEPT, so a plan for GONE finds no holder at all: no targets and no
// skips.
TEST_F(RevokePlanTest, AKeyNoAccountHoldsPlansNothing) {
  keyring_key("laptop", GONE);
  holder(server(tab("plain"), "web-1"), "root", {KEPT});
  unlock();
  load();
  const RevokePlan plan = plan_revoke(state().tabs, state().keyring.front());
  EXPECT_THAT(plan.targets, IsEmpty());
  EXPECT_THAT(plan.skipped, IsEmpty());
}

// Reads a whole file into a string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The keyring as loaded carries each key's fingerprint, as ssh-keygen prints it.
TEST_F(RevokePlanTest, LoadedKeyringKeysCarryTheirFingerprints) {
  std::vector<std::string> expected;
  // Each pass makes a real key pair with ssh-keygen (empty passphrase, comment set to the type),
  // takes the second word of "ssh-keygen -l" as the expected fingerprint, and stores the public
  // key's body under the type's name; the test needs ssh-keygen on the path.
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
    const std::filesystem::path key = dir() / type;
    auto made = util::run_process(
        {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", type, "-f", key.string()}, "");
    ASSERT_TRUE(made && made->success()) << type;
    auto listed = util::run_process({"ssh-keygen", "-l", "-f", key.string() + ".pub"}, "");
    ASSERT_TRUE(listed && listed->success()) << type;
    const auto words = util::split_whitespace(listed->out);
    ASSERT_GE(words.size(), 2u) << listed->out;
    expected.emplace_back(words[1]);
    keyring_key(type, store::key_body_of(read_file(key.string() + ".pub")));
  }
  // A body that is not valid base64 still loads, with an empty fingerprint instead of a failed
  // load.
  keyring_key("broken", "not base64!");
  load();
  std::vector<std::string> loaded;
  for (const char* name : {"ed25519", "rsa", "ecdsa"})
    loaded.push_back(key_named(name).fingerprint);
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(key_named("broken").fingerprint, "");
}

}  // namespace
}  // namespace tarnwick::model
