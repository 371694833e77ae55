// Revoking a key everywhere in a real terminal (tmux): the fingerprint in the keys panel, the
// question over every tab, the typed name, and the summary with its failures in the message
// log (the servers' ssh is a stand-in that refuses every connection).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/program_session.hpp"
#include "store/key_parts.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

// Adds nothing to ProgramSession; the fixture gives this test its own home, store and terminal.
class RevokeInTerminal : public ProgramSession {};

TEST_F(RevokeInTerminal, TheDialogCountsEveryTabAndTheSummaryTheFailures) {
  // A real ed25519 key pair made with ssh-keygen, with no passphrase and the comment me@laptop, so
  // the program has a valid key to fingerprint and match.
  tarnwick::testing::TempDir keys_dir;
  const fs::path key = keys_dir.path() / "laptop";
  auto made = util::run_process(
      {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "me@laptop", "-f", key.string()}, "");
  ASSERT_TRUE(made && made->success());
  auto listed = util::run_process({"ssh-keygen", "-lf", key.string() + ".pub"}, "");
  ASSERT_TRUE(listed && listed->success());
  // ssh-keygen -l prints bits, fingerprint, comment and type separated by spaces; field 1 is the
  // fingerprint the panels are expected to show.
  const std::string fingerprint(util::split_whitespace(listed->out).at(1));
  auto pub = util::run_process({"cat", key.string() + ".pub"}, "");
  ASSERT_TRUE(pub && pub->success());
  const std::string body(store::key_body_of(pub->out));
  // The authorized lines are rebuilt from that one body, so the key record and all three accounts
  // share it and the program can match them across servers.
  const std::string line = "ssh-ed25519 " + body + " me@laptop";
  {
    store::Store store = open_store();
    ASSERT_TRUE(vault::set_master_password(store, "master"));
    auto ops = store::create_tab(store, "ops");
    auto web1 = store::insert_server(store, *ops, "web1", "10.9.0.1");
    // Two accounts on web1 in tab ops and one on db1 in tab other: three accounts on two servers
    // over two tabs, the counts the dialog must report.
    for (const char* name : {"alice", "bob"}) {
      auto user = store::insert_user(store, *web1, name);
      ASSERT_TRUE(store::insert_authorized_key(store, *user, body, line));
    }
    auto other = store::create_tab(store, "other");
    auto db1 = store::insert_server(store, *other, "db1", "10.9.0.2");
    auto carol = store::insert_user(store, *db1, "carol");
    ASSERT_TRUE(store::insert_authorized_key(store, *carol, body, line));
    // The key record that the keys panel lists; its name is what the confirmation must be typed
    // as.
    ASSERT_TRUE(store::insert_key(store, "laptop-2019", "ssh-ed25519", body, "me@laptop"));
  }
  tarnwick::testing::TempDir bin;
  // Placed first on PATH, this script answers every ssh call with a refused connection on stderr
  // and exit status 255, so each removal fails.
  tarnwick::testing::write_file(bin.path() / "ssh",
                                "#!/bin/sh\necho 'ssh: connect to host: Connection refused' >&2\n"
                                "exit 255\n");
  // owner_all sets the mode to exactly 0700, which makes the script executable for the test user.
  fs::permissions(bin.path() / "ssh", fs::perms::owner_all);
  start({TARNWICK_BINARY}, 140, 40, {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}});
  // A master password is set in the store, so the program starts locked and the vault must be
  // opened first.
  ASSERT_TRUE(tmux_.wait_for_text("Locked")) << tmux_.last_screen();
  ASSERT_TRUE(tmux_.type("master"));
  keys({"Enter"});
  ASSERT_TRUE(tmux_.wait_for_text("Vault unlocked")) << tmux_.last_screen();
  // The Status box shows the start of the fingerprint, the focused panel all of it.
  EXPECT_TRUE(contains(tmux_.last_screen(), "Key " + fingerprint.substr(0, 20)))
      << tmux_.last_screen();
  keys({"k"});
  ASSERT_TRUE(tmux_.wait_for_text("R revoke")) << tmux_.last_screen();
  // The fingerprint is checked in two pieces, its first 33 characters and the rest, so the check
  // passes whether the panel shows it on one line or splits it there.
  EXPECT_TRUE(contains(tmux_.last_screen(), fingerprint.substr(0, 33))) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), fingerprint.substr(33))) << tmux_.last_screen();

  keys({"R"});
  ASSERT_TRUE(tmux_.wait_for_text("Revoke this key everywhere")) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "Remove 'laptop-2019' from 3 accounts on 2 servers"))
      << tmux_.last_screen();
  ASSERT_TRUE(tmux_.type("laptop-2019"));
  keys({"Enter"});
  // All three removals failed at the ssh step, so none counts as revoked and the summary points to
  // the message log.
  ASSERT_TRUE(tmux_.wait_for_text(
      "Revoked 'laptop-2019' from 0 accounts on 0 servers; 3 failed (see the list)"))
      << tmux_.last_screen();
  // k leaves the keys panel and L opens the message log, where each failed account has its own
  // line naming the server and then the account.
  keys({"k", "L"});
  ASSERT_TRUE(tmux_.wait_for_text("Not revoked: db1 carol")) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "Not revoked: web1 alice")) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "Not revoked: web1 bob")) << tmux_.last_screen();
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Not revoked: db1 carol")) << tmux_.last_screen();
  keys({"q"});
  EXPECT_EQ(tmux_.wait_for_exit(), 0) << tmux_.last_screen();
}

}  // namespace
}  // namespace tarnwick::e2e
