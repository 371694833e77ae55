// Whole screens, written out as they are drawn: the heatmap, homes and settings views, the help
// overlay and the prompts. Colours are checked by the tests of each screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "screen_fixture.hpp"
#include "unit/ui/screen_text.hpp"

namespace tarnwick::ui {
namespace {

// This is a smaller fleet than in the main-screen tests: tab ops with web1 and db1, no accounts
// and one keyring key, so the views and prompts are drawn over a short matrix.
class Views : public testing::ScreenTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first, since overriding replaces it, and the helpers below use the
    // fixture it prepares.
    ScreenTest::SetUp();
    const auto ops = tab("ops");
    // Only web1's id is kept, for the heatmap samples, the reboot target and the account question.
    // db1 is drawn but never referred to.
    web_ = server(ops, "web1", "10.0.0.1");
    server(ops, "db1", "10.0.0.2");
    // This key shows in the keys panel as "── ops" and " 1 alice".
    keyring_key("ops::alice", "AAAA");
    load();
    unlock();
    // The store is loaded again after unlock(), as seed_fleet does in screens_test.cpp.
    load();
  }
  // Holds web1's id; it is 0 until SetUp has run.
  std::int64_t web_ = 0;
};

TEST_F(Views, Heatmap) {
  // Days are counted from 1970-01-01. 55 years with 14 leap days give 20089 for 2025-01-01, and
  // adding 63 gives 20152. 20152 mod 7 is 6, and six days after a Thursday is a Wednesday.
  const std::int64_t today = model::days_from_civil(2025, 3, 5);  // a Wednesday
  std::vector<model::HeatmapSample> samples;
  // The samples cover twenty-one days, Thursday 13 February to today. Weeks start on Sunday, so
  // the Thursday-to-Saturday rows end one column earlier than Sunday to Wednesday, as drawn.
  for (std::int64_t day = today - 20; day <= today; ++day) {
    // The third value is day mod 7, so the counts run from 0 to 6 over a week and fill every
    // bucket of the legend.
    samples.push_back({web_, day, day % 7});
  }
  state().heatmap = model::build_heatmap({{web_, "web1"}}, std::move(samples), today);
  // today − 1 is 20151, and 20151 mod 7 is 5, so the detail line reads 2025-03-04 — 1/1 servers
  // behind, 5 security pending.
  state().heatmap->selected = today - 1;
  state().view = model::View::Heatmap;
  // Days without samples are drawn as ·. The grid reaches back about a year, with month labels
  // running from Mar to a cut-off M.
  EXPECT_SCREEN(render(80, 26), R"(
 tarnwick   user and ssh key manager

 ops

┌ Security heatmap — ←→ week · ↑↓ day · ⇥ subject · t total · Esc ─────────────┐
│Subject: all servers · cell = machines behind   (⇥ to switch)                 │
│                                                                              │
│     Mar  Apr May Jun  Jul Aug Sep  Oct Nov Dec  Jan Feb M                    │
│                                                                              │
│Sun  ··················································███                    │
│Mon  ··················································███                    │
│Tue  ··················································███                    │
│Wed  ··················································███                    │
│Thu  ·················································███                     │
│Fri  ·················································███                     │
│Sat  ·················································███                     │
│                                                                              │
│· none   █ 0   █ 1-2   █ 3-5   █ 6+                                           │
│                                                                              │
│2025-03-04 — 1/1 servers behind, 5 security pending                           │
│                                                                              │
└──────────────────────────────────────────────────────────────────────────────┘

←→ week │ ↑↓ day │ ⇥ subject │ t total │ y/Esc back


)");
}

TEST_F(Views, Homes) {
  state().view = model::View::Homes;
  // emplace sets the audit that the view draws. The view is a plain list with no boxed frame.
  model::HomesAudit& audit = state().homes.emplace();
  // This is drawn as 1 server(s) still reporting… on the header line.
  audit.still_reporting = 1;
  // 1536 is drawn as 1.5M and 20480 as 20M, and the total line adds them to 22016, drawn as 21M.
  // 1741305600 is 20154 × 86400, day 20154, which is 2025-03-07.
  model::HomesEntry alice{"web1", "alice", "/home/alice", 1536, 1741305600};
  alice.busy = true;
  // A zero size and time are drawn as 0 and 1970-01-01.
  model::HomesEntry ghost{"web1", "ghost", "/home/ghost", 0, 0};
  // missing is drawn as "no home".
  ghost.missing = true;
  model::HomesEntry old{"db1", "olduser", "/home/olduser", 20480, 1741305600};
  // orphan is drawn as "orphan" and counted in "1 orphaned"; busy above is drawn as "in use".
  old.orphan = true;
  // The entries are drawn in this order, web1's two before db1's.
  audit.entries = {alice, ghost, old};
  // This puts ▸ on the entry at index 1, ghost.
  audit.scroll = 1;
  EXPECT_SCREEN(render(100, 16), R"(
 tarnwick   user and ssh key manager

 ops

Grouped by server, then account   (t to switch)   1 server(s) still reporting…
3 home(s) · 21M total · 1 orphaned

  SERVER               ACCOUNT          HOME                             SIZE  MODIFIED   STATE
  web1                 alice            /home/alice                      1.5M  2025-03-07 in use
▸ web1                 ghost            /home/ghost                         0  1970-01-01 no home
  db1                  olduser          /home/olduser                     20M  2025-03-07 orphan


↑↓ move │ t group by │ r refresh │ h/Esc back


)");
}

TEST_F(Views, Settings) {
  // Nothing else is set, so the lines show the defaults: sudo off, login user root, no passwords
  // set.
  state().view = model::View::Settings;
  EXPECT_SCREEN(render(80, 26), R"(
 tarnwick   user and ssh key manager

 ops

┌ Settings ────────────────────────────────────────────────────────────────────┐
│Tab: ops                                                                      │
│                                                                              │
│  s   sudo: off                                                               │
│  u   tab default login user: root                                            │
│  p   tab default sudo password: not set                                      │
│                                                                              │
│  m   master password: not set                                                │
│                                                                              │
│History collector (this tab's servers):                                       │
│  c   deploy / refresh the daily collector on all servers                     │
│  x   clear the server-side history spool (archive is kept)                   │
│                                                                              │
│Backup (everything, passwords stay sealed):                                   │
│  e   export to a file                                                        │
│  i   restore from a file (replaces everything here)                          │
│Import servers with 'a' on the main view. Esc to go back.                     │
└──────────────────────────────────────────────────────────────────────────────┘

s sudo │ u user │ p tab-pw │ m master │ Esc back


)");
}

TEST_F(Views, HelpOnAShortTerminal) {
  state().mode = model::Mode::Help;
  // At offset 3 the text starts mid-sentence, with "user's row.". ↑ more on the top border and ↓
  // more on the bottom show that text lies on both sides.
  state().help_scroll = 3;
  // The help box is drawn over the header, the matrix and the hint lines. At 80 x 24 the visible
  // page ends at the "Scan & health" heading.
  EXPECT_SCREEN(render(80, 24), R"(
 tarnwick   user and ssh key manager
          ┌ Help ────────────────────────────────────────── ↑ more ─┐
 ops      │                                                         │
          │  user's row.                                            │
┌ Servers │                                                         │──────────┐
│▾ ● db1  │  Navigate                                               │          │
│▾ ● web1 │  ↑ ↓       move · PgUp/PgDn/Home/End jump               │          │
│         │  ← →       user row: change active key · server row:    │          │
│         │            collapse/expand                              │          │
│         │  t         collapse / expand all servers                │fufIqhhSS…│
│         │  *         mark servers missing the active key          │──────────┘
│         │            (remembered)                                 │──────────┐
│         │  /         filter servers as you type — matches host,   │          │
│         │            IP, comment or any                           │          │
│         │            account on it; a hit shows that server with  │          │
│         │            all its users.                               │          │
│         │            Enter keeps the filter, Esc clears it.       │          │
│         │     A filter also narrows what the fleet-wide actions   │          │
│         │     touch.                                              │          │
└─────────│                                                         │──────────┘
          │  Scan & health                                          │
↑↓ move │ └──────────────────────────────────────────────── ↓ more ─┘
p password │ i info │ a +server │ d -server │ n +tab │ ? help │ q quit

)");
}

TEST_F(Views, TextPromptWithTheCursorAfterTheText) {
  state().mode = model::Mode::NewTab;
  state().input = textarea::TextInput("staging");
  // end() puts the cursor after the seven letters of "staging".
  state().input.end();
  const Buffer buf = render(80, 20);
  EXPECT_SCREEN(buf, R"(
 tarnwick   user and ssh key manager

 ops

┌ Servers ───────────────────────────────┐┌ Status ────────────────────────────┐
│▾ ● db1           10.0.0.2              ││User root                           │
│▾ ● web1          10.0.0.1              ││Sudo off (root)                     │
│                                        ││Servers 2                           │
│               ┌ New tab name ────────────────────────────────┐               │
│               │staging                                       │EeHuTfufIqhhSS…│
│               │                                              │───────────────┘
│               └──────────────────────────────────────────────┘───────────────┐
│                                        ││── ops                              │
│                                        ││ 1 alice                            │
│                                        ││                                    │
└────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups
p password │ i info │ a +server │ d -server │ n +tab │ ? help │ q quit

)");
  // The box's border is at column 16 and its text starts at 17 on row 9, so 17 + 7 = 24 is one
  // past the last letter.
  EXPECT_EQ(buf.cursor(), (Position{24, 9}));
}

TEST_F(Views, MasterPasswordPrompt) {
  // With no master key, the Unlock mode asks for the master password.
  state().master_key.reset();
  state().mode = model::Mode::Unlock;
  // Six characters are drawn as six asterisks.
  state().secret_input.append("secret");
  const Buffer buf = render(60, 16);
  EXPECT_SCREEN(buf, R"(
 tarnwick   user and ssh key manager

 ops

┌ Servers ───────────────────┐┌ Status ────────────────────┐
│▾ ● db1           10.0.0.2  ││User root                   │
│▾ ● web1   ┌ Master password ─────────────────┐           │
│           │******                            │           │
│           └──────────────────────────────────┘───────────┘
│                            │┌ Keys (k) ──────────────────┐
│                            ││ 1 alice                    │
└────────────────────────────┘└────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user
o groups │ p password │ i info │ a +server │ ? help │ q quit

)");
  // The text starts at column 13 on row 7, with the border at 12, so 13 + 6 = 19.
  EXPECT_EQ(buf.cursor(), (Position{19, 7}));
}

TEST_F(Views, PastePrompt) {
  state().mode = model::Mode::PasteHosts;
  // Each line break starts a new row in the box; the trailing one adds nothing visible.
  state().input = textarea::TextInput("10.0.0.7 app1\n10.0.0.8 app2\n");
  // At 80 x 24 the box spans rows 4 to 18 over the matrix, far taller than the two lines it holds.
  EXPECT_SCREEN(render(80, 24), R"(
 tarnwick   user and ssh key manager

 ops

┌ Servers ──┌ Paste hosts (ip<sp>hostname per line), Ctrl-X to add ┐───────────┐
│▾ ● db1    │10.0.0.7 app1                                         │           │
│▾ ● web1   │10.0.0.8 app2                                         │           │
│           │                                                      │           │
│           │                                                      │           │
│           │                                                      │TfufIqhhSS…│
│           │                                                      │───────────┘
│           │                                                      │───────────┐
│           │                                                      │           │
│           │                                                      │           │
│           │                                                      │           │
│           │                                                      │           │
│           │                                                      │           │
│           │                                                      │           │
│           └──────────────────────────────────────────────────────┘           │
└────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups
p password │ i info │ a +server │ d -server │ n +tab │ ? help │ q quit

)");
}

TEST_F(Views, ConfirmationOfOneServer) {
  state().mode = model::Mode::RebootOne;
  state().question =
      model::ConfirmTarget{1, "ops", {model::TargetServer{web_, "web1", "10.0.0.1", true}}};
  // The box's height fits the wrapped text, a blank line and the confirm line.
  EXPECT_SCREEN(render(80, 20), R"(
 tarnwick   user and ssh key manager

 ops

┌ Servers ───────────────────────────────┐┌ Status ────────────────────────────┐
│▾ ● db1           10.0.0.2              ││User root                           │
│▾ ● web1          10.0.0.1              ││Sudo off (root)                     │
│               ┌ Reboot this server? (y/n) ───────────────────┐               │
│               │Reboot web1 (10.0.0.1) now? It is flagged     │               │
│               │reboot-required.                              │EeHuTfufIqhhSS…│
│               │                                              │───────────────┘
│               │Press y to confirm, any other key to cancel.  │───────────────┐
│               └──────────────────────────────────────────────┘               │
│                                        ││ 1 alice                            │
│                                        ││                                    │
└────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups
p password │ i info │ a +server │ d -server │ n +tab │ ? help │ q quit

)");
}

TEST_F(Views, TypedConfirmationGrowsAroundItsText) {
  state().mode = model::Mode::DeleteAccount;
  // The 2 in the pending op appears in the message as "all 2 server(s)".
  state().question = model::AccountQuestion{model::PendingAccountOp{"deploy", web_, 2, true}, {}};
  // Part of the name is typed; it is drawn as it stands, under the message.
  state().input = textarea::TextInput("depl");
  state().input.end();
  // At 60 columns the message wraps to three lines, and the box is tall enough for them, a blank
  // line and the input.
  EXPECT_SCREEN(render(60, 20), R"(
 tarnwick   user and ssh key manager

 ops

┌ Servers ───────────────────┐┌ Status ────────────────────┐
│▾ ● db1           10.0.0.2  ││User root                   │
│▾ ● web1          10.0.0.1  ││Sudo off (root)             │
│           ┌ Delete deploy ───────────────────┐           │
│           │Delete deploy and its home        │           │
│           │directory on all 2 server(s). Type│SHokEeHuTf…│
│           │the account name to confirm.      │───────────┘
│           │                                  │───────────┐
│           │depl                              │           │
│           └──────────────────────────────────┘           │
│                            ││                            │
└────────────────────────────┘└────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user
o groups │ p password │ i info │ a +server │ ? help │ q quit

)");
}

}  // namespace
}  // namespace tarnwick::ui
