// Whole screens, written out as they are drawn: the frame around the matrix, the matrix with
// its Status box and keys panel, the info pane and the account's key list. The other views and
// the prompts are in views_test.cpp. Colours are checked by the tests of each screen.
#include <gtest/gtest.h>

#include "screen_fixture.hpp"
#include "unit/ui/screen_text.hpp"

namespace tarnwick::ui {
namespace {

// Each test here calls seed_fleet first and then sets only the state it checks, so the written-out
// screens share their rows and differ only by what that test changes.
class Screens : public testing::ScreenTest {
 protected:
  // Two tabs; in "prod" three servers: web1 with two accounts, db1 with pending security updates
  // and a login user of its own, mail whose last scan failed. Three keyring keys, two of them
  // in the group "ops"; the active key is bob.
  void seed_fleet() {
    // prod is created first and its servers are the ones drawn, with " prod   lab" in the tab bar;
    // lab stays empty and its id is not kept.
    const auto prod = tab("prod");
    tab("lab");
    // The servers are created as web1, db1, mail, yet every screen below lists db1, mail, web1, so
    // the expected rows do not follow this order.
    const auto web = server(prod, "web1.example.com", "10.0.0.1");
    const auto db1 = server(prod, "db1", "10.0.0.2");
    const auto mail = server(prod, "mail", "10.0.0.3");
    // root holds alice's and bob's keys: [x] [x] under the two ops columns and [ ] under laptop.
    const auto root = user(web, "root");
    key_on(root, "AAAA", "alice@laptop");
    key_on(root, "BBBB", "bob@desk");
    // deploy holds alice's key and ZZZZ, which matches no keyring key; its row shows !1 and [x] [
    // ]  [ ].
    const auto deploy = user(web, "deploy");
    key_on(deploy, "AAAA", "alice@laptop");
    key_on(deploy, "ZZZZ", "stranger");
    // postgres on db1 holds only laptop's key, so its row is [ ] [ ]  [x].
    key_on(user(db1, "postgres"), "LLLL");
    // Only the OS version is set; web1's row shows it as Debian 12.
    store::SystemFacts facts;
    facts.os_version = "Debian 12";
    ok(store::set_server_facts(db(), web, facts));
    // Zero updates with a date: web1's row shows the date after the OS and no ↑ or ⚠ counts.
    ok(store::set_server_updates(db(), web, 0, 0, std::string("2025-03-01")));
    // Four updates, two of them security, and no date: db1's row shows ↑4 ⚠2.
    ok(store::set_server_updates(db(), db1, 4, 2, std::nullopt));
    // At 100 columns this is drawn on db1's row as "as admin", and as "as user" in incognito; the
    // Status box still reads User root.
    ok(store::set_server_user(db(), db1, std::string("admin")));
    // mail's row shows this text after ✗ in place of its address, cut with … to fit the row.
    ok(store::set_server_scan_error(db(), mail,
                                    std::string("ssh: connect to host 10.0.0.3 port 22: refused")));
    // The ops:: prefix files alice and bob under the "── ops" header with the prefix dropped;
    // laptop, which has no prefix, goes under "── other". The panel numbers the keys 1 to 3 in
    // this order.
    keyring_key("ops::alice", "AAAA");
    keyring_key("ops::bob", "BBBB");
    keyring_key("laptop", "LLLL");
    // load() runs again after unlock() so that the drawn state is read with the vault unlocked,
    // which the Status box reports as Vault unlocked.
    load();
    unlock();
    load();
    // Index 1 in keyring order is bob. The small-terminal and keys-focus screens keep only his
    // line, "2 bob", in the keys panel.
    state().active_key = 1;
  }
};

TEST_F(Screens, MainView) {
  seed_fleet();
  // After the rebuild below the rows count from 0 as db1, postgres, mail, web1, deploy, root, so 4
  // is deploy.
  state().cursor = 4;  // web1's deploy
  // With this on, each server row gets a marker before its dot. db1 gets *, because its one
  // account lacks bob's key. web1's marker is blank, because root holds it. mail, with no accounts
  // and a failed scan, gets ?. The Status box adds Missing 1/2 active key.
  state().mark_missing = true;
  // This text is drawn on the screen's last row, under the two hint lines.
  state().status = "Scan: 2 ok, 1 failed.";
  // The rows are rebuilt after the state above is set, so the drawn row list follows it.
  model::rebuild_rows(state());
  // At 100 x 24 the Status box has room for five lines, and the keys panel holds both groups, each
  // followed by a blank line.
  EXPECT_SCREEN(render(100, 24), R"(
 tarnwick   user and ssh key manager

 prod   lab

┌ Servers ───────────────────────────────────────────────────┐┌ Status ────────────────────────────┐
│▾ * ● db1               10.0.0.2        as admin   ↑4 ⚠2    ││User root                           │
│  postgres          [ ] [ ]  [x]                            ││Sudo off (root)                     │
│▾ ? ● mail              ✗ ssh: connect to host 10.0.0.3…    ││Servers 3                           │
│▾   ● web1.example.com  10.0.0.1  Debian 12 · 2025-03-01    ││Missing 1/2 active key              │
│  deploy  !1        [x] [ ]  [ ]                            ││Vault unlocked                      │
│  root              [x] [x]  [ ]                            │└────────────────────────────────────┘
│                                                            │┌ Keys (k) ──────────────────────────┐
│                                                            ││── ops                              │
│                                                            ││ 1 alice                            │
│                                                            ││ 2 bob                              │
│                                                            ││                                    │
│                                                            ││── other                            │
│                                                            ││ 3 laptop                           │
│                                                            ││                                    │
└────────────────────────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups │ p password │ i info
a +server │ d -server │ n +tab │ / filter │ * missing │ b reboot │ y heatmap │ ? help │ q quit
Scan: 2 ok, 1 failed.
)");
}

// Host names, addresses, login users and key names masked; a server's name in a free text too.
TEST_F(Screens, MainViewInIncognito) {
  seed_fleet();
  // The host names, addresses, the login user (as user, User user) and the keyring names (key-1 to
  // key-3) are masked. Account names, the OS and the date are drawn as they are.
  state().incognito = true;
  state().status = "Rebooting web1.example.com (10.0.0.1)…";
  // There is no mark_missing here, so the rows have no marker column. The address inside mail's
  // scan error is masked too.
  EXPECT_SCREEN(render(100, 24), R"(
 tarnwick   user and ssh key manager

 prod   lab

┌ Servers ───────────────────────────────────────────────────┐┌ Status ────────────────────────────┐
│▾ ● server-14     192.0.2.47      as user   ↑4 ⚠2           ││User user                           │
│  postgres          [ ] [ ]  [x]                            ││Sudo off (root)                     │
│▾ ● server-30     ✗ ssh: connect to host 192.0.2.…          ││Servers 3                           │
│▾ ● server-07     192.0.2.10      Debian 12 · 2025-03-01    ││Vault unlocked                      │
│  deploy  !1        [x] [ ]  [ ]                            ││Key SHA256:CcCKY/wrEaUM+I629sBixyeW…│
│  root              [x] [x]  [ ]                            │└────────────────────────────────────┘
│                                                            │┌ Keys (k) ──────────────────────────┐
│                                                            ││── ops                              │
│                                                            ││ 1 key-1                            │
│                                                            ││ 2 key-2                            │
│                                                            ││                                    │
│                                                            ││── other                            │
│                                                            ││ 3 key-3                            │
│                                                            ││                                    │
└────────────────────────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups │ p password │ i info
a +server │ d -server │ n +tab │ / filter │ * missing │ b reboot │ y heatmap │ ? help │ q quit
Rebooting server-07 (192.0.2.10)…
)");
}

TEST_F(Screens, MainViewOnASmallTerminal) {
  seed_fleet();
  // Only web1.example.com matches, so the tab bar shows filter: example · 1/3 and the Status box
  // shows Servers 1/3.
  state().filter = "example";
  model::rebuild_rows(state());
  // At 60 x 16 the host name is cut with … and only two key cells fit. The keys panel keeps only
  // the active key's line, the Status box shows three lines, and the hints wrap to two lines with
  // some left out.
  EXPECT_SCREEN(render(60, 16), R"(
 tarnwick   user and ssh key manager

 prod   lab                           filter: example · 1/3

┌ Servers ───────────────────┐┌ Status ────────────────────┐
│▾ ● web1.exampl…  10.0.0.1  ││User root                   │
│  deploy  !1        [x] [ ] ││Sudo off (root)             │
│  root              [x] [x] ││Servers 1/3                 │
│                            │└────────────────────────────┘
│                            │┌ Keys (k) ──────────────────┐
│                            ││ 2 bob                      │
└────────────────────────────┘└────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user
o groups │ p password │ i info │ a +server │ ? help │ q quit

)");
}

TEST_F(Screens, KeysPanelWithTheFocus) {
  seed_fleet();
  // With the focus on the keys panel, its title becomes Keys ▸ and it shows the active key with
  // its fingerprint over two lines. The hint line switches to the panel's own keys.
  state().keys_focus = true;
  // At 80 columns db1's row puts ↑4 ⚠2 before its address and leaves out "as admin"; web1 shows
  // its OS but not the date.
  EXPECT_SCREEN(render(80, 20), R"(
 tarnwick   user and ssh key manager

 prod   lab

┌ Servers ───────────────────────────────┐┌ Status ────────────────────────────┐
│▾ ● db1             ↑4 ⚠2  10.0.0.2     ││User root                           │
│  postgres          [ ] [ ]  [x]        ││Sudo off (root)                     │
│▾ ● mail  ✗ ssh: connect to host 10.0.0…││Servers 3                           │
│▾ ● web1.example.…  10.0.0.1  Debian 12 ││Vault unlocked                      │
│  deploy  !1        [x] [ ]  [ ]        ││Key SHA256:CcCKY/wrEaUM+I629sBixyeW…│
│  root              [x] [x]  [ ]        │└────────────────────────────────────┘
│                                        │┌ Keys ▸ ────────────────────────────┐
│                                        ││ 2 bob                              │
│                                        ││   SHA256:CcCKY/wrEaUM+I629sBixyeWSg│
│                                        ││   yCiAj+RsdArzoziXo                │
└────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ key │ a +key │ i +~/.ssh │ r rename │ d -key │ m self │ R revoke │ Esc/k back


)");
}

TEST_F(Screens, ServerInfoPane) {
  seed_fleet();
  // The pane draws from these fields, not from the store: its OS line is this string, not the
  // Debian 12 set in seed_fleet.
  model::ServerInfo info;
  info.server_id = 1;
  info.ssh_hostname = "web1.example.com";
  info.ip = "10.0.0.1";
  info.os = "Debian GNU/Linux 12 (bookworm)";
  info.kernel = "6.1.0-18-amd64";
  info.arch = "x86_64";
  // With the next line, this is drawn as Updates 5 available (2 security).
  info.updates = 5;
  info.security_updates = 2;
  info.updated = "2025-03-01";
  // This is drawn as Stats installed.
  info.collector = true;
  // With debt_days this is drawn as History 30 days · 26 clean · 4 with security debt, where clean
  // is 30 − 4. The line is too long for the box, so "debt" wraps onto the next row.
  info.days = 30;
  info.debt_days = 4;
  // This is drawn as Reboot required.
  info.reboot = true;
  // The \r\n ends a line. The first part wraps at the box's width after "port 22:", and "retrying"
  // gets a line of its own.
  info.scan_error = "ssh: connect to host 10.0.0.1 port 22: Connection timed out\r\nretrying";
  info.comment = "front door";
  // Setting the question opens the pane over the matrix and the Status box; the hint lines below
  // stay those of the main view.
  state().question = info;
  EXPECT_SCREEN(render(80, 30), R"(
 tarnwick   user and ssh key manager

 prod   lab

┌ Servers ───────────────────────────────┐┌ Status ────────────────────────────┐
│▾ ● db1        ┌ Server · web1.example.com — e comment · u upd┐               │
│  postgres     │Host     web1.example.com                     │               │
│▾ ● mail  ✗ ssh│IP       10.0.0.1                             │               │
│▾ ● web1.exampl│OS       Debian GNU/Linux 12 (bookworm)       │               │
│  deploy  !1   │Kernel   6.1.0-18-amd64                       │UM+I629sBixyeW…│
│  root         │Arch     x86_64                               │───────────────┘
│               │Reboot   required                             │───────────────┐
│               │Updates  5 available (2 security)             │               │
│               │Updated  2025-03-01                           │               │
│               │Stats    installed                            │               │
│               │History  30 days · 26 clean · 4 with security │               │
│               │debt                                          │               │
│               │                                              │               │
│               │Last scan error:                              │               │
│               │ssh: connect to host 10.0.0.1 port 22:        │               │
│               │Connection timed out                          │               │
│               │retrying                                      │               │
│               │                                              │               │
│               └──────────────────────────────────────────────┘               │
│                                        ││                                    │
└────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups
p password │ i info │ a +server │ d -server │ n +tab │ ? help │ q quit

)");
}

TEST_F(Screens, AccountKeyList) {
  seed_fleet();
  // Deploy's key list: the trailing 1 puts ▶ on the second entry. The entry with true is drawn
  // known and the one with false UNKNOWN.
  state().question = model::KeyView{"deploy",
                                    {{"ssh-ed25519", "AAAA", "alice@laptop", true},
                                     {"ssh-rsa", "ZZZZZZZZZZZZZZZZZZZZZZZZ", "", false}},
                                    1};
  // The known entry shows its comment, alice@laptop. The unknown one has an empty comment, so it
  // shows its long body cut with …. The box reaches up into the blank row under the tab bar.
  EXPECT_SCREEN(render(80, 24), R"(
 tarnwick   user and ssh key manager

 prod   lab
           ┌ Keys on deploy — a adopt unknown · Esc close ─────────┐
┌ Servers ─│  known   ssh-ed25519 alice@laptop                     │───────────┐
│▾ ● db1   │▶ UNKNOWN ssh-rsa ZZZZZZZZZZZZZZZ…                     │           │
│  postgres│                                                       │           │
│▾ ● mail  │                                                       │           │
│▾ ● web1.e│                                                       │           │
│  deploy  │                                                       │629sBixyeW…│
│  root    │                                                       │───────────┘
│          │                                                       │───────────┐
│          │                                                       │           │
│          │                                                       │           │
│          │                                                       │           │
│          │                                                       │           │
│          │                                                       │           │
│          │                                                       │           │
│          │                                                       │           │
└──────────└───────────────────────────────────────────────────────┘───────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups
p password │ i info │ a +server │ d -server │ n +tab │ ? help │ q quit

)");
}

}  // namespace
}  // namespace tarnwick::ui
