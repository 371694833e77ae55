// R in the keys panel: the question over every tab, the typed name, the jobs it queues and the
// summary the last answer sets (against runners that find no ssh; the fleet tests change real
// servers).
#include "app/key_changes/revoke.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "store/queries.hpp"
#include "ui/dialogs.hpp"
#include "unit/app/remote_fixture.hpp"
#include "vault/crypto.hpp"

namespace tarnwick::app {
namespace {

using testing::ch;

// These are key bodies the fixture plants on servers. LAPTOP is also the self tab's login key,
// which is why s1's holder is skipped for that reason.
constexpr const char* LAPTOP = "AAAAC3NzaC1lZDI1NTE5AAAAILaptop+Key/Body";
constexpr const char* OTHER = "AAAAC3NzaC1lZDI1NTE5AAAAIOther+Key/Body0";

class Revoke : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    // Keyring order fixes active_key: 0 is laptop-2019, 1 is other and 2 is pasted, the indexes
    // the Refusals cases switch to.
    keyring_key("laptop-2019", LAPTOP, "me@laptop");
    keyring_key("other", OTHER);
    keyring_key("pasted", "not base64!");
    // "ops": root, two servers. "web": sudo as deploy, one server whose password opens, one
    // without a password, one whose password cannot be opened. "self": logs in with the key.
    const std::int64_t ops = tab("ops");
    holder(server(ops, "a1", "10.0.0.1"), "deploy");
    const std::int64_t a2 = server(ops, "a2", "10.0.0.2");
    holder(a2, "deploy");
    holder(a2, "root");
    user(a2, "nokey");
    const std::int64_t web = tab("web");
    ASSERT_TRUE(store::set_tab_sudo(db(), web, true));
    ASSERT_TRUE(store::set_tab_user(db(), web, "deploy"));
    const std::int64_t w1 = server(web, "w1", "10.0.1.1");
    holder(w1, "alice");
    holder(server(web, "w2", "10.0.1.2"), "bob");  // no password: inactive
    const std::int64_t w3 = server(web, "w3", "10.0.1.3");
    holder(w3, "carol");
    const std::int64_t self = tab("self");
    ASSERT_TRUE(store::set_tab_user(db(), self, "ops"));
    ASSERT_TRUE(store::set_tab_self_key(db(), self, std::string(LAPTOP)));
    holder(server(self, "s1", "10.0.2.1"), "ops");  // the tab's login key on its login user
    // Unlocking first sets state().master_key, which the seal of w1's password below reads.
    unlock_for_real();
    ASSERT_TRUE(store::set_server_sudo_password(
        db(), w1, must(vault::seal_secret(*state().master_key, "pw"))));
    // This blob was never produced by seal_secret, so it fails to open and the question lists w3
    // carol as having no sudo password.
    ASSERT_TRUE(store::set_server_sudo_password(db(), w3, store::Blob(48, 7)));  // unopenable
    load();
    // Without a running key worker R refuses, as the last Refusals case shows after stop_all.
    ASSERT_TRUE(app().jobs.start_key_worker());
    // R acts on the active keyring key from the focused keys panel, here laptop-2019.
    state().keys_focus = true;
    state().active_key = 0;
    ASSERT_EQ(state().active_keyring_key()->name, "laptop-2019");
  }
  // Gives the account the LAPTOP key as a full authorized_keys line.
  void holder(std::int64_t server_id, const char* account) {
    authorized(user(server_id, account), LAPTOP, std::string("ssh-ed25519 ") + LAPTOP + " me");
  }
  std::string question() {
    return ui::confirm_text(state(), Mode::RevokeKey).value_or("(no question)");
  }
  std::int64_t server_id(const char* host) {
    for (const store::Tab& tab : state().tabs) {
      for (const store::Server& server : tab.servers) {
        if (server.ssh_hostname == host) return server.id;
      }
    }
    ADD_FAILURE() << host;
    return 0;
  }
};

TEST_F(Revoke, TheQuestionCountsEveryTabAndNamesTheSkippedByReason) {
  press(ch(U'R'));
  ASSERT_EQ(state().mode, Mode::RevokeKey);
  // The four targets are a1 deploy, a2 deploy, a2 root and w1 alice, on three servers in ops and
  // web. a2 nokey holds no key, so it is neither counted nor skipped.
  EXPECT_EQ(question(),
            "Remove 'laptop-2019' from 4 accounts on 3 servers in 2 tabs. Skipping 3: web/w2 bob "
            "(inactive server), web/w3 carol (no sudo password), self/s1 ops (tab login key on "
            "its login user). Type the key name to confirm.");
  EXPECT_NE(screen(120, 40).find("Revoke this key everywhere"), std::string::npos);
  EXPECT_NE(screen(120, 40).find("self/s1 ops (tab login key on its login user)"),
            std::string::npos);

  // Another name, or the name with another case, changes nothing.
  submit(U"Laptop-2019");
  EXPECT_EQ(state().status, "Name didn't match — nothing revoked.");
  EXPECT_FALSE(state().mode);
  EXPECT_TRUE(state().busy_servers.empty());
  EXPECT_EQ(app().jobs.key_jobs_pending(), 0u);
  EXPECT_FALSE(state().revoke_run);

  // Esc closes it the same way.
  press(ch(U'R'));
  esc();
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().revoke_question());
}

TEST_F(Revoke, TheTypedNameQueuesOneRemovalPerTargetAcrossTabsAndTheLastAnswerSumsUp) {
  press(ch(U'R'));
  // Surrounding spaces are trimmed before the match, unlike case. Only the three target servers
  // turn busy, never the skipped w2, w3 or s1.
  submit(U" laptop-2019 ");
  EXPECT_EQ(state().status, "Revoking 'laptop-2019' from 4 accounts on 3 servers…");
  EXPECT_EQ(state().busy_servers,
            (std::set<std::int64_t>{server_id("a1"), server_id("a2"), server_id("w1")}));
  ASSERT_TRUE(state().revoke_run);
  // There is one pending entry per account, so a2 has two.
  EXPECT_EQ(state().revoke_run->pending.size(), 4u);

  // Without ssh every change fails: the summary counts them, the log names them.
  ASSERT_TRUE(settle([&] { return !state().revoke_run.has_value(); }));
  EXPECT_EQ(state().status,
            "Revoked 'laptop-2019' from 0 accounts on 0 servers; 4 failed (see the list)");
  std::vector<std::string> logged;
  for (const model::LoggedStatus& entry : state().message_log) {
    if (entry.text.starts_with("Not revoked: ")) logged.push_back(entry.text);
  }
  ASSERT_EQ(logged.size(), 4u);
  // Key changes of different servers run side by side: their answers come in any order.
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& text) {
    return text.find("a1 deploy: ") != std::string::npos;
  })) << logged.back();
}

TEST_F(Revoke, TheSummaryCountsAccountsAndServersTheServersConfirmed) {
  // The run is built by hand instead of through R, so the reports sent below are the only thing
  // that moves it.
  state().revoke_run = model::RevokeRun{"laptop-2019", LAPTOP, {}, {}, 0, {}};
  const std::int64_t a1 = server_id("a1");
  const std::int64_t a2 = server_id("a2");
  state().revoke_run->pending = {{a1, "deploy"}, {a2, "deploy"}, {a2, "root"}};
  // Only a removal of the run's key for a pending account counts. The report on OTHER and the
  // addition to root leave accounts_done at 2.
  send_all(executor::KeyOk{a1, "deploy", LAPTOP, false, "removed from deploy"},
           executor::KeyOk{a2, "deploy", OTHER, false, "removed from deploy"},  // another key
           executor::KeyOk{a2, "root", LAPTOP, true, "added to root"},          // an addition
           executor::KeyOk{a2, "deploy", LAPTOP, false, "removed from deploy"});
  drain();
  ASSERT_TRUE(state().revoke_run) << "root on a2 has not answered";
  EXPECT_EQ(state().revoke_run->accounts_done, 2u);
  // The last pending account failing still closes the run. The failure counts in the summary and
  // its text sits at the front of message_log.
  send(executor::KeyFailed{a2, "root", LAPTOP, false, "connection timed out"});
  drain();
  EXPECT_FALSE(state().revoke_run);
  EXPECT_EQ(state().status,
            "Revoked 'laptop-2019' from 2 accounts on 2 servers; 1 failed (see the list)");
  ASSERT_FALSE(state().message_log.empty());
  EXPECT_EQ(state().message_log.front().text, "Not revoked: a2 root: connection timed out");

  // With no failure the summary drops the failed clause and uses singular words for one account
  // and one server.
  state().revoke_run = model::RevokeRun{"laptop-2019", LAPTOP, {{a1, "deploy"}}, {}, 0, {}};
  send(executor::KeyOk{a1, "deploy", LAPTOP, false, "removed from deploy"});
  drain();
  EXPECT_EQ(state().status, "Revoked 'laptop-2019' from 1 account on 1 server");
}

TEST_F(Revoke, Refusals) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string status;
  };
  const std::vector<Case> cases{
      {"no holder", [&] { state().active_key = 1; }, "No account holds 'other'."},
      {"a body that would break the line",
       [&] { state().active_key = 2; },
       "Not sent: key 'pasted' has a body that is not base64."},
      {"no key worker (as after a quit)", [&] { app().jobs.stop_all(); },
       "Set a master password first (Settings → m)."},
  };
  // The cases share one fixture and run in order, and nothing restarts the worker once stop_all
  // has run. Its refusal still wins with active_key left at 2, so the worker check answers before
  // the body check. Each refusal also opens no prompt.
  for (const Case& c : cases) {
    c.arrange();
    press(ch(U'R'));
    EXPECT_EQ(state().status, c.status) << c.name;
    EXPECT_FALSE(state().mode) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::app
