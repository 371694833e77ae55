/*
 * Tests for the whole-screen frame drawn from the fixture's app state: the header, tab bar and
 * filter badge, the main and side boxes, the footer hints and the status or filter line. Each test
 * sets up tabs, servers and keys through the ScreenTest fixture, calls load() so the state
 * reflects them, changes state() fields directly, then renders a buffer of a given size. It checks
 * the result with EXPECT_SCREEN or the row and style helpers from screen_text. Where a test edits
 * the filter or the rows by hand, it calls model::rebuild_rows itself before rendering.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/palette.hpp"
#include "unit/ui/screen_text.hpp"

namespace tarnwick::ui {
namespace {

using testing::fg;
using testing::find_in_row;
using testing::find_row;
using testing::row_text;
using testing::style_at;
using testing::style_of;

// Status text for a store with no master password, shown on the last row in the first-start
// screen.
constexpr const char* FIRST_START_STATUS =
    "No master password set — Settings (s) → m to enable actions.";

// Adds nothing to ScreenTest, so the fixture's state, store helpers and render() are shared by
// every test here.
class FrameTest : public testing::ScreenTest {};

TEST_F(FrameTest, FirstStartScreen) {
  tab("default");
  load();
  // load() runs before the status is set, so this text is what the bottom row shows.
  state().status = FIRST_START_STATUS;
  const Buffer buf = render(100, 24);
  EXPECT_SCREEN(buf, R"(
 tarnwick   user and ssh key manager

 default

┌ Servers ───────────────────────────────────────────────────┐┌ Status ────────────────────────────┐
│no servers — press a to import a hosts list                 ││User root                           │
│                                                            ││Sudo off (root)                     │
│                                                            ││Servers 0                           │
│                                                            ││Vault no master set                 │
│                                                            ││                                    │
│                                                            │└────────────────────────────────────┘
│                                                            │┌ Keys (k) ──────────────────────────┐
│                                                            ││empty — a add, i ~/.ssh             │
│                                                            ││                                    │
│                                                            ││                                    │
│                                                            ││                                    │
│                                                            ││                                    │
│                                                            ││                                    │
│                                                            ││                                    │
└────────────────────────────────────────────────────────────┘└────────────────────────────────────┘

↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups │ p password │ i info
a +server │ d -server │ n +tab │ / filter │ * missing │ b reboot │ y heatmap │ ? help │ q quit
No master password set — Settings (s) → m to enable actions.
)");

  // The header's first cell carries the product badge, while column 12, where the subtitle starts,
  // is unstyled.
  EXPECT_EQ(style_at(buf, 0, 0), palette::PRODUCT_BADGE);
  EXPECT_EQ(style_at(buf, 12, 0), Style{});
  EXPECT_EQ(style_at(buf, 1, 2), palette::ACTIVE_TAB);
  // Row 4 holds the box tops: column 0 is the Servers box corner and column 62 the Status box
  // corner, since the Servers box spans 62 columns.
  EXPECT_EQ(style_at(buf, 0, 4), fg(Named::Cyan)) << "the matrix has the focus";
  EXPECT_EQ(style_at(buf, 62, 4), fg(Named::DarkGray)) << "the Status box never has it";
  // Row 11 is the top corner of the Keys box, which is unfocused here just like Status.
  EXPECT_EQ(style_at(buf, 62, 11), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, 8, "no master set"), fg(Named::Yellow));
  EXPECT_EQ(style_of(buf, 6, "off (root)"), fg(Named::Green));
  EXPECT_EQ(style_of(buf, 5, "no servers"), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, 21, "↑↓ move"), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, 21, "│"), fg(Named::Gray));
  // Row 23 is the status line, which the Servers box focus colour also uses.
  EXPECT_EQ(style_at(buf, 0, 23), fg(Named::Cyan));
  // No cursor is placed unless the filter is being edited.
  EXPECT_FALSE(buf.cursor().has_value());
}

TEST_F(FrameTest, VaultLineFollowsTheLockState) {
  tab("default");
  load();
  // Row 8 is the Vault line inside the Status box, and it stays there in all three lock states.
  EXPECT_EQ(find_row(render(100, 24), "Vault no master set"), 8);
  // The lock state is read again only on load(), so each change is followed by load() before
  // rendering.
  set_master_password();
  load();
  Buffer buf = render(100, 24);
  ASSERT_EQ(find_row(buf, "Vault LOCKED"), 8);
  EXPECT_EQ(style_of(buf, 8, "LOCKED"), fg(Named::Red));
  unlock();
  load();
  buf = render(100, 24);
  ASSERT_EQ(find_row(buf, "Vault unlocked"), 8);
  EXPECT_EQ(style_of(buf, 8, "unlocked"), fg(Named::Green));
}

TEST_F(FrameTest, TabBarMarksTheCurrentTab) {
  tab("default");
  tab("prod");
  tab("lab");
  load();
  // The index counts tabs in the order they were created, so 1 selects "prod".
  state().current_tab = 1;
  const Buffer buf = render(80, 24);
  EXPECT_EQ(row_text(buf, 2), " default   prod   lab");
  EXPECT_EQ(style_of(buf, 2, "default"), fg(Named::DarkGray));
  // " default " fills columns 0 to 8 and the gap is column 9, so " prod " starts at 10.
  EXPECT_EQ(style_at(buf, 9, 2), Style{}) << "the space between two tabs has no colour";
  EXPECT_EQ(style_at(buf, 10, 2), palette::ACTIVE_TAB);
  EXPECT_EQ(style_of(buf, 2, "prod"), palette::ACTIVE_TAB);
  EXPECT_EQ(style_of(buf, 2, "lab"), fg(Named::DarkGray));
}

TEST_F(FrameTest, FilterBadgeIsRightAlignedWhenItFits) {
  const auto t = tab("default");
  server(t, "web1", "10.0.0.1");
  server(t, "web2", "10.0.0.2");
  server(t, "db1", "10.0.0.3");
  load();
  // The filter matches "web1" and "web2" but not "db1" regardless of case, giving 2 of 3.
  state().filter = "WEB";
  model::rebuild_rows(state());
  const Buffer buf = render(60, 24);
  // 60 columns: " default " (9), padding, " filter: WEB · 2/3 " (19).
  EXPECT_EQ(row_text(buf, 2), " default " + std::string(32, ' ') + " filter: WEB · 2/3");
  EXPECT_EQ(style_at(buf, 41, 2), palette::FILTER_BADGE);
  EXPECT_EQ(style_at(buf, 59, 2), palette::FILTER_BADGE);
  EXPECT_EQ(style_at(buf, 40, 2), Style{}) << "the padding has no colour";
}

TEST_F(FrameTest, FilterMatchingNothingShowsZeroAndNoRows) {
  const auto t = tab("default");
  server(t, "web1", "10.0.0.1");
  load();
  state().filter = "zzz";
  model::rebuild_rows(state());
  const Buffer buf = render(100, 24);
  // The count shows 0 of the 1 server, and the matrix falls back to its empty-list hint.
  EXPECT_TRUE(find_in_row(buf, 2, " filter: zzz · 0/1 "));
  EXPECT_EQ(find_row(buf, "no servers — press a to import a hosts list"), 5);
  EXPECT_EQ(find_row(buf, "web1"), -1);
}

TEST_F(FrameTest, TooManyTabsGetNoPaddingAndTheBadgeIsCut) {
  tab("alpha-tab");
  tab("bravo-tab");
  tab("charlie-tab");
  load();
  state().filter = "x";
  // Tabs take 11 + 1 + 11 + 1 + 13 = 37 columns, the badge 19: 56 > 40.
  const Buffer buf = render(40, 24);
  // The tabs take columns 0 to 36 and the badge starts at 37, so only " fi" of it fits before
  // column 40.
  EXPECT_EQ(row_text(buf, 2), " alpha-tab   bravo-tab   charlie-tab  fi");
  EXPECT_EQ(style_at(buf, 37, 2), palette::FILTER_BADGE) << "the badge follows the last tab";
}

TEST_F(FrameTest, CurrentTabBeyondTheRightEdgeIsNotShown) {
  for (const char* name : {"one", "two", "three", "four", "five"}) tab(name);
  load();
  state().current_tab = 4;
  // At width 20 only " one ", " two " and " three " fit, so the current tab (index 4) is not drawn
  // even though it is selected.
  const Buffer buf = render(20, 24);
  EXPECT_EQ(row_text(buf, 2), " one   two   three");
  EXPECT_EQ(find_in_row(buf, 2, "five"), std::nullopt);
}

TEST_F(FrameTest, FilterEditingShowsTheFilterAndPlacesTheCursor) {
  tab("default");
  load();
  state().filter_editing = true;
  state().filter = "web";
  // While editing, the filter prompt takes the bottom row in place of this status.
  state().status = "ignored while typing";
  Buffer buf = render(80, 24);
  EXPECT_EQ(row_text(buf, 23), "/web  (Enter keeps it · Esc clears)");
  EXPECT_EQ(style_of(buf, 23, "/web"), fg(Named::Yellow));
  EXPECT_EQ(style_of(buf, 23, "(Enter"), fg(Named::DarkGray));
  // "/web" fills columns 0 to 3, so the cursor sits just after it at column 4.
  EXPECT_EQ(buf.cursor(), (Position{4, 23}));

  state().filter = std::string(100, 'a');
  buf = render(80, 24);
  // A 101-column prompt would place the cursor past the edge, so it is clamped to column 79.
  EXPECT_EQ(buf.cursor(), (Position{79, 23})) << "the cursor stays in the last column";
}

TEST_F(FrameTest, StatusMessageReplacesTheOldOneAndEmptyDrawsNothing) {
  tab("default");
  load();
  state().status = "a rather long first message";
  // Each render draws the status row again, so a shorter message leaves no tail of the longer one.
  EXPECT_EQ(row_text(render(80, 24), 23), "a rather long first message");
  state().status = "short";
  EXPECT_EQ(row_text(render(80, 24), 23), "short");
  state().status.clear();
  EXPECT_EQ(row_text(render(80, 24), 23), "");
}

TEST_F(FrameTest, FooterShowsTheHintsOfTheScreen) {
  tab("default");
  load();
  // At 140 columns all main hints fit on two rows.
  Buffer buf = render(140, 24);
  EXPECT_EQ(row_text(buf, 21),
            "↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups │ p password │ "
            "i info │ a +server │ d -server │ n +tab │ / filter");
  EXPECT_EQ(row_text(buf, 22),
            "* missing │ b reboot │ y heatmap │ h homes │ e/x user │ s settings │ k keys │ "
            "L log │ J audit │ ? help │ q quit");

  // The keys panel has its own hints, which fit on row 21 and leave row 22 blank.
  state().keys_focus = true;
  buf = render(140, 24);
  EXPECT_EQ(row_text(buf, 21),
            "↑↓ key │ a +key │ i +~/.ssh │ r rename │ d -key │ m self │ R revoke │ Esc/k back");
  EXPECT_EQ(row_text(buf, 22), "");

  state().keys_focus = false;
  // Leaving the keys panel brings back the main hints, with row 22 again starting at "* missing".
  EXPECT_EQ(find_in_row(render(140, 24), 22, "* missing │ b reboot"), 0);

  // Each non-main view replaces the main hints with its own, shown on row 21.
  const std::vector<std::pair<model::View, std::string>> views{
      {model::View::Settings, "s sudo │ u user │ p tab-pw │ m master │ Esc back"},
      {model::View::Heatmap, "←→ week │ ↑↓ day │ ⇥ subject │ t total │ y/Esc back"},
      {model::View::Homes, "↑↓ move │ t group by │ r refresh │ h/Esc back"},
  };
  for (const auto& [view, hints] : views) {
    state().view = view;
    EXPECT_EQ(row_text(render(140, 24), 21), hints);
  }
}

// What does not fit is left out from the end, but help and quit (and a view's way back) stay.
TEST_F(FrameTest, FooterBreaksOnlyBetweenHintsAndKeepsHelpAndQuit) {
  tab("default");
  load();
  Buffer buf = render(60, 24);
  // At 60 columns, rows break only between whole hints; hints from "d -server" on are dropped,
  // while "? help" and "q quit" still close row 22.
  EXPECT_EQ(row_text(buf, 21), "↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user");
  EXPECT_EQ(row_text(buf, 22), "o groups │ p password │ i info │ a +server │ ? help │ q quit");
  EXPECT_EQ(find_row(buf, "d -server"), -1);
  EXPECT_EQ(find_row(buf, "n +tab"), -1);

  // At 80 columns one more hint fits on each row, but the tail from "/ filter" on is still
  // dropped.
  buf = render(80, 24);
  EXPECT_EQ(row_text(buf, 21),
            "↑↓ move │ ←→ key │ ⇥ tab │ space toggle │ c scan │ u user │ o groups");
  EXPECT_EQ(row_text(buf, 22),
            "p password │ i info │ a +server │ d -server │ n +tab │ ? help │ q quit");

  state().view = model::View::Heatmap;
  buf = render(20, 24);
  // At 20 columns the heatmap keeps only its first two hints plus its way back, which gets a row
  // of its own.
  EXPECT_EQ(row_text(buf, 21), "←→ week │ ↑↓ day");
  EXPECT_EQ(row_text(buf, 22), "y/Esc back");
}

TEST_F(FrameTest, FocusMovesOffTheMainBoxWhenAPromptOrPopupIsOpen) {
  tab("default");
  load();
  struct Case {
    const char* what;
    std::function<void(model::AppState&)> open;
    Named matrix_border;
  };
  // Each case opens one overlay and gives the colour expected on the matrix border.
  const std::vector<Case> cases{
      {"nothing open", [](model::AppState&) {}, Named::Cyan},
      {"help", [](model::AppState& s) { s.mode = model::Mode::Help; }, Named::DarkGray},
      {"prompt", [](model::AppState& s) { s.mode = model::Mode::NewTab; }, Named::DarkGray},
      {"info popup", [](model::AppState& s) { s.question = model::ServerInfo{}; }, Named::DarkGray},
      {"key list", [](model::AppState& s) { s.question = model::KeyView{}; }, Named::DarkGray},
      {"keys panel", [](model::AppState& s) { s.keys_focus = true; }, Named::DarkGray},
  };
  for (const Case& c : cases) {
    // The mode, question and keys focus are cleared before each case, so overlays from earlier
    // cases do not carry over.
    state().mode.reset();
    state().question = std::monostate{};
    state().question = std::monostate{};
    state().keys_focus = false;
    c.open(state());
    const Buffer buf = render(100, 24);
    // Column 0 of row 19 is the bottom-left corner of the matrix box.
    EXPECT_EQ(style_at(buf, 0, 19), fg(c.matrix_border)) << c.what;
  }
}

TEST_F(FrameTest, SettingsViewReplacesTheMatrix) {
  tab("default");
  load();
  state().view = model::View::Settings;
  const Buffer buf = render(100, 30);
  // The Settings box takes the place of the Servers box, starting at the same cell.
  EXPECT_EQ(find_in_row(buf, 4, "┌ Settings ─"), 0);
  EXPECT_EQ(find_row(buf, "Servers"), -1);
}

TEST_F(FrameTest, HeatmapAndHomesLeaveTheMainAreaEmpty) {
  tab("default");
  load();
  for (const model::View view : {model::View::Heatmap, model::View::Homes}) {
    state().view = view;
    const Buffer buf = render(100, 24);
    // Rows 4 to 19 are the main area, which these two views leave blank.
    for (int y = 4; y < 20; ++y) EXPECT_EQ(row_text(buf, y), "") << y;
  }
}

// A server the store lost a key change of says so before its last scan's error.
TEST_F(FrameTest, AnUnrecordedServerAsksForARescan) {
  const auto t = tab("default");
  const auto s = server(t, "web1", "10.0.0.1");
  // The stored scan error is shown with a ✗ prefix until the server is marked unrecorded.
  ok(store::set_server_scan_error(db(), s, std::string("old failure")));
  load();
  EXPECT_NE(find_row(render(140, 30), "✗ old failure"), -1);
  state().unrecorded_servers.insert(s);
  const Buffer buf = render(140, 30);
  // For an unrecorded server the rescan note replaces the scan error rather than being shown
  // beside it.
  EXPECT_NE(find_row(buf, "✗ not recorded — rescan"), -1);
  EXPECT_EQ(find_row(buf, "old failure"), -1);
}

TEST_F(FrameTest, EscapeSequencesInNamesNeverReachACell) {
  const auto t = tab("tab\x1b]0;pwned\x07");
  // Control bytes are placed in the tab, server, address, error, facts, user, key comment, keyring
  // name, status and filter, so every text path is drawn.
  const auto s = server(t, "evil\x1b[2J.example", "10.0.0.1\x1b[31m");
  ok(store::set_server_scan_error(db(), s, std::string("fail\x1b[2Jed\r\nsecond line")));
  store::SystemFacts facts;
  facts.os_version =
      "Deb\xc2\x9b"
      "1m";
  ok(store::set_server_facts(db(), s, facts));
  const auto u = user(s, "ro\x1bot");
  key_on(u, "AAAA", "com\x1bment");
  keyring_key("k\x1b[1m", "BBBB");
  load();
  state().status = "status\x1b[H";
  state().mark_missing = true;
  // The filter prompt and the normal status line are drawn by different code, so both states are
  // rendered.
  for (const bool editing : {false, true}) {
    state().filter_editing = editing;
    state().filter = editing ? "evil\x1b[2" : "";
    model::rebuild_rows(state());
    const Buffer buf = render(140, 30);
    for (int y = 0; y < buf.height(); ++y) {
      for (int x = 0; x < buf.width(); ++x) {
        const char32_t ch = buf.cell(x, y)->ch;
        // Rejects C0 controls, DEL and the C1 range 0x80 to 0x9f in every cell.
        EXPECT_FALSE(ch < 0x20 || ch == 0x7f || (ch >= 0x80 && ch <= 0x9f))
            << "control character at " << x << "," << y;
      }
    }
    // The ESC byte in the server name comes out as U+FFFD, while the printable characters after it
    // stay.
    EXPECT_NE(find_row(buf, "evil\uFFFD[2J.example"), -1);
  }
}

TEST_F(FrameTest, TinyAndZeroSizedScreensDoNotCrash) {
  const auto t = tab("default");
  const auto s = server(t, "web1", "10.0.0.1");
  key_on(user(s, "root"), "AAAA");
  keyring_key("ops::a", "AAAA");
  load();
  state().status = "hello";
  state().filter = "w";
  // Cursor and active key indexes far beyond the single row and key are set on purpose, together
  // with the small sizes.
  state().cursor = 99;
  state().active_key = 7;
  std::vector<std::optional<model::Mode>> modes{std::nullopt};
  // Collects every Mode value from 0 up to Help, plus no mode at all.
  for (int m = 0; m <= static_cast<int>(model::Mode::Help); ++m) {
    modes.push_back(static_cast<model::Mode>(m));
  }
  for (const auto view :
       {model::View::Main, model::View::Settings, model::View::Heatmap, model::View::Homes}) {
    for (const auto& mode : modes) {
      state().view = view;
      state().mode = mode;
      // Filter editing is on only when no mode is open, so the prompt cursor path is also drawn at
      // tiny sizes.
      state().filter_editing = !mode.has_value();
      for (const int w : {0, 1, 2, 3, 5, 8, 11, 14, 31}) {
        for (const int h : {0, 1, 2, 3, 4, 6, 8, 10, 11, 13}) {
          Buffer buf(w, h);
          // draw_frame is called directly here, so zero-width or zero-height buffers reach it.
          draw_frame(buf, state());
          // If a cursor is placed at all, it must be inside the buffer.
          if (auto cursor = buf.cursor()) {
            EXPECT_LT(cursor->x, w);
            EXPECT_LT(cursor->y, h);
          }
        }
      }
    }
  }
}

TEST_F(FrameTest, OutOfRangeIndexesLeaveThingsUndrawn) {
  const auto t = tab("default");
  server(t, "web1", "10.0.0.1");
  load();
  state().current_tab = 5;
  // This row points past the loaded data, and the cursor is beyond the row list too.
  state().rows.push_back(model::Row{model::RowKind::Account, 3, 9});
  state().cursor = 42;
  Buffer buf = render(100, 24);
  EXPECT_EQ(find_row(buf, "no servers — press a to import a hosts list"), 5);
  // With tab index 5 of 1, the only tab is drawn in its inactive style and the row ends after it.
  EXPECT_EQ(row_text(buf, 2), " default") << "no tab is current";

  state().current_tab = 0;
  // Only the first row is valid; the account index 4 and the server index 7 have nothing behind
  // them.
  state().rows = {model::Row{model::RowKind::Server, 0, 0},
                  model::Row{model::RowKind::Account, 0, 4},
                  model::Row{model::RowKind::Server, 7, 0}};
  buf = render(100, 24);
  EXPECT_NE(find_row(buf, "web1"), -1);
  // Row 6, where the invalid account row would go, stays blank inside the 60-column matrix, while
  // the Status box beside it still shows its Sudo line.
  EXPECT_EQ(row_text(buf, 6),
            "│" + std::string(60, ' ') + "││Sudo off (root)" + std::string(21, ' ') + "│");
}

}  // namespace
}  // namespace tarnwick::ui
