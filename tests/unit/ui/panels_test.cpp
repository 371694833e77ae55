/*
 * Tests the help overlay, the settings panel and the keys panel by rendering whole frames at fixed
 * sizes and reading back text and styles at computed cells. span_text reads one row between two
 * columns with trailing blanks removed, so each check pins where a box sits for a given screen
 * size. The keys tests read the inside of the keys box of a 200 x 40 screen through
 * KeysPanelTest::panel. One settings test calls draw_settings directly on a small buffer, building
 * the Masking from the same state the frame uses.
 */
#include "ui/panels.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/palette.hpp"
#include "ui/screen_common.hpp"

namespace tarnwick::ui {
namespace {

using testing::fg;
using testing::find_in_row;
using testing::find_row;
using testing::style_at;
using testing::style_of;

// Text of the cells [x0, x1) of row y, trailing blanks removed.
std::string span_text(const Buffer& buf, int y, int x0, int x1) {
  std::string text;
  for (int x = x0; x < x1; ++x) text += buf.cell(x, y)->symbol();
  // For an all-blank span find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
  // is erased; the checks for "" rely on this.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class PanelsTest : public testing::ScreenTest {};

TEST_F(PanelsTest, HelpOverlayListsEveryLine) {
  tab("default");
  load();
  state().mode = model::Mode::Help;
  // 120 x 60: the box spans columns 15 to 103 and rows 3 to 56; the text starts at (18, 5)
  // and is 83 columns wide.
  const Buffer buf = render(120, 60);
  const std::vector<std::string> expected{
      "Rows: servers → discovered users. Columns: your keyring keys, each",
      "in its own colour. Space toggles the active key on a user's row.",
      "",
      "Navigate",
      "↑ ↓       move · PgUp/PgDn/Home/End jump",
      "← →       user row: change active key · server row: collapse/expand",
      "t         collapse / expand all servers",
      "*         mark servers missing the active key (remembered)",
      "/         filter servers as you type — matches host, IP, comment or any",
      "          account on it; a hit shows that server with all its users.",
      "          Enter keeps the filter, Esc clears it.",
      "   A filter also narrows what the fleet-wide actions touch.",
      "",
      "Scan & health",
      "c / C     light scan (users + OS facts) — selected / all",
      "f / F     full scan (also apt updates, slow) — selected / all",
      "g / G     ping — selected / all",
      "b / B     reboot — this server (y/n) / every active one (type the tab name)",
      "y         security heatmap over the collected history",
      "h         home directories across the tab (sizes, orphans)",
      "i         info: server → facts + comment (e, u); user → its keys",
      "",
      "Manage",
      "space     toggle the active key on the user under the cursor",
      "A         fill that key down — same account, every server (asks first)",
      "o / O     group for this user (name=add, -name=remove) — this server / all",
      "p / u     server sudo password / login user (blank = tab default)",
      "e / E     create an account with the active key — this server / all",
      "x / X     delete an account + its home — this server / all (guarded)",
      "a / d     import servers (paste) / delete server",
      "",
      "Tabs",
      "⇥ ⇧⇥      switch · 1-9 jump · n new · F2 rename · D delete",
      "",
      "Keys panel (k)",
      "a / i     add pasted keys / import ~/.ssh",
      "r / d     rename / delete the selected key",
      "m         mark the key as THIS tab's login key (its cell locks)",
      "R         revoke the key from every account of every tab (type its name)",
      "",
      "Other",
      "s         settings (sudo, tab user + password, master password)",
      "L         message log — the last status texts, newest first (Esc closes)",
      "J         audit log — changes made on servers, newest first (/ filters)",
      "I         incognito: mask hostnames, IPs and users (screenshots)",
      "? / q     this help / quit",
      "",
      "Dot: gray unknown · green up-to-date · red pending. (any key closes)",
  };
  // The count is checked first so the list and the loop below, which reads a fixed 48 rows, stay
  // in step.
  ASSERT_EQ(expected.size(), 48u);
  std::vector<std::string> shown;
  // Columns 18 to 100 are the 83 text columns; 48 lines from row 5 end on row 52.
  for (int i = 0; i < 48; ++i) shown.push_back(span_text(buf, 5 + i, 18, 101));
  EXPECT_EQ(shown, expected);
  // Row 53 follows the last line; the span covers the whole inside of the box, columns 16 to 102.
  EXPECT_EQ(span_text(buf, 53, 16, 103), "") << "nothing after the last line";

  EXPECT_EQ(find_in_row(buf, 3, "┌ Help ─"), 15);
  EXPECT_EQ(style_at(buf, 15, 3), fg(Named::Cyan));
  EXPECT_EQ(style_at(buf, 17, 3), Style{}) << "the title has no colour";
  EXPECT_EQ(span_text(buf, 4, 16, 103), "") << "one row of padding at the top";
  // Row 5 is the opening paragraph, row 8 the Navigate heading and row 9 the first key line.
  EXPECT_EQ(style_at(buf, 18, 5), fg(Named::DarkGray));
  EXPECT_EQ(style_at(buf, 18, 8), palette::BOLD);
  EXPECT_EQ(style_at(buf, 18, 9), fg(Named::Cyan));
  // Column 25 is a blank inside the ten-column key field of "↑ ↓"; column 28 is the first letter
  // of its text.
  EXPECT_EQ(style_at(buf, 25, 9), fg(Named::Cyan)) << "the key is padded in Cyan";
  EXPECT_EQ(style_at(buf, 28, 9), Style{});
  // Row 16 is the line that begins with three spaces; column 21 is its first letter.
  EXPECT_EQ(style_at(buf, 21, 16), fg(Named::DarkGray));
  EXPECT_EQ(style_at(buf, 18, 52), fg(Named::DarkGray));
  EXPECT_EQ(style_at(buf, 14, 20), Style{}) << "the box was cleared";
  EXPECT_FALSE(buf.cursor().has_value());
}

TEST_F(PanelsTest, HelpOnASmallTerminalLosesItsLastLines) {
  tab("default");
  load();
  state().mode = model::Mode::Help;
  // Filter editing is on so that the last check covers a state that edits text while the overlay
  // is open.
  state().filter_editing = true;
  // 80 x 24: the box spans rows 1 to 21 and columns 10 to 68; 53 columns of text.
  const Buffer buf = render(80, 24);
  // The 53 columns break at a word: adding " keyring" to this row would make it 55 columns.
  EXPECT_EQ(span_text(buf, 3, 13, 66), "Rows: servers → discovered users. Columns: your");
  // Each source line wraps on its own, so the rest of the first one fills this row alone instead
  // of running into the next line.
  EXPECT_EQ(span_text(buf, 4, 13, 66), "keyring keys, each");
  // The key field stays ten columns wide and wrapped text stays under the text column.
  EXPECT_EQ(span_text(buf, 15, 13, 66), "/         filter servers as you type — matches host,");
  EXPECT_EQ(span_text(buf, 16, 13, 66), "          IP, comment or any")
      << "a key's text wraps under itself";
  EXPECT_EQ(span_text(buf, 17, 13, 66), "          account on it; a hit shows that server with")
      << "leading spaces of a line are kept";
  // The box holds fewer rows than the 48 lines, so the lines past its bottom are dropped rather
  // than scrolled.
  EXPECT_EQ(find_row(buf, "Dot: gray"), -1);
  EXPECT_EQ(find_row(buf, "Other"), -1);
  EXPECT_FALSE(buf.cursor().has_value()) << "the overlay takes the keys";
}

TEST_F(PanelsTest, SettingsPanel) {
  const auto t = tab("prod");
  ok(store::set_tab_sudo(db(), t, true));
  ok(store::set_tab_user(db(), t, "admin"));
  // A stored sudo password blob makes the panel report it as set without showing its bytes.
  ok(store::set_tab_sudo_password(db(), t, store::Blob(40, 1)));
  set_master_password();
  load();
  state().view = model::View::Settings;
  Buffer buf = render(100, 30);
  const std::vector<std::string> expected{
      "Tab: prod",
      "",
      "  s   sudo: on",
      "  u   tab default login user: admin",
      "  p   tab default sudo password: set",
      "",
      "  m   master password: set",
      "",
      "History collector (this tab's servers):",
      "  c   deploy / refresh the daily collector on all servers",
      "  x   clear the server-side history spool (archive is kept)",
      "",
      "Backup (everything, passwords stay sealed):",
      "  e   export to a file",
      "  i   restore from a file (replaces everything here)",
      "",
      "Import servers with 'a' on the main view. Esc to go back.",
      "",
  };
  std::vector<std::string> shown;
  for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
    // Panel text starts at row 5, column 1 of the 100 x 30 screen, under the title on row 4.
    shown.push_back(span_text(buf, 5 + i, 1, 99));
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(find_in_row(buf, 4, "┌ Settings "), 0);
  // Cell (0, 4) is the panel's top-left corner; Cyan marks the focused panel.
  EXPECT_EQ(style_at(buf, 0, 4), fg(Named::Cyan));
  EXPECT_EQ(style_at(buf, 1, 5), palette::BOLD);
  EXPECT_EQ(style_at(buf, 1, 13), palette::BOLD);
  EXPECT_EQ(style_at(buf, 1, 7), Style{});
  EXPECT_EQ(style_at(buf, 1, 21), fg(Named::DarkGray));

  state().incognito = true;
  state().mode = model::Mode::TabUser;
  buf = render(100, 30);
  // Row 8 is the login user line; incognito masks the tab user as "user".
  EXPECT_EQ(span_text(buf, 8, 1, 99), "  u   tab default login user: user");
  // The TabUser prompt takes the focus, so the panel border turns DarkGray.
  EXPECT_EQ(style_at(buf, 0, 4), fg(Named::DarkGray)) << "a prompt has the focus";
}

// A short panel gives up its empty lines from the bottom, then the closing hint, so that every
// key stays in view: on 80 x 24 it holds 14 lines.
TEST_F(PanelsTest, ShortSettingsKeepEveryKey) {
  tab("prod");
  load();
  state().view = model::View::Settings;
  // Against the full panel's 18 lines, the four lowest empty lines are gone and the two highest
  // remain: 18 minus 4 leaves the 14 lines that fit on 80 x 24.
  std::vector<std::string> keys{
      "Tab: prod",
      "",
      "  s   sudo: off",
      "  u   tab default login user: root",
      "  p   tab default sudo password: not set",
      "",
      "  m   master password: not set",
      "History collector (this tab's servers):",
      "  c   deploy / refresh the daily collector on all servers",
      "  x   clear the server-side history spool (archive is kept)",
      "Backup (everything, passwords stay sealed):",
      "  e   export to a file",
      "  i   restore from a file (replaces everything here)",
      "Import servers with 'a' on the main view. Esc to go back.",
  };
  const Buffer buf = render(80, 24);
  std::vector<std::string> shown;
  for (int y = 5; y < 19; ++y) shown.push_back(span_text(buf, y, 1, 79));
  EXPECT_EQ(shown, keys);
  // The bottom border sits on row 19, right after the 14th line on row 18.
  EXPECT_EQ(find_in_row(buf, 19, "└"), 0);

  // Eleven rows: no empty line is left and the hint goes.
  std::erase(keys, "");
  keys.pop_back();
  Buffer box(80, 13);
  // draw_settings is called outside the frame, so the Masking is built here from the same state.
  const Masking masking(state());
  draw_settings(box, Rect{0, 0, 80, 13}, state(), masking);
  shown.clear();
  for (int y = 1; y < 12; ++y) shown.push_back(span_text(box, y, 1, 79));
  EXPECT_EQ(shown, keys);
}

TEST_F(PanelsTest, SettingsWithoutTabsStartsWithTheMasterPasswordLine) {
  state().view = model::View::Settings;
  const Buffer buf = render(100, 30);
  EXPECT_EQ(span_text(buf, 5, 1, 99), "");
  EXPECT_EQ(span_text(buf, 6, 1, 99), "  m   master password: not set");
  EXPECT_EQ(find_row(buf, "Tab:"), -1);
}

TEST_F(PanelsTest, SettingsContinuationLinesLoseTheirLeadingSpaces) {
  tab("prod");
  load();
  state().view = model::View::Settings;
  // At 40 columns the inside is 38 wide; the c line breaks after "daily" and its second row starts
  // at column 1 instead of under the text.
  const Buffer buf = render(40, 30);
  const int row = find_row(buf, "  c   deploy");
  ASSERT_GT(row, 0);
  EXPECT_EQ(span_text(buf, row, 1, 39), "  c   deploy / refresh the daily");
  EXPECT_EQ(span_text(buf, row + 1, 1, 39), "collector on all servers");
}

class KeysPanelTest : public testing::ScreenTest {
 protected:
  // The keys panel of a 200 x 40 screen: its inside spans columns 163 to 198 from row 12.
  std::vector<std::string> panel(const Buffer& buf, int rows) {
    std::vector<std::string> lines;
    // Columns 163 to 198 are the 36 inside columns; row 12 is the first row under the title on row
    // 11.
    for (int i = 0; i < rows; ++i) lines.push_back(span_text(buf, 12 + i, 163, 199));
    return lines;
  }
};

TEST_F(KeysPanelTest, GroupsNumbersAndLabels) {
  const auto t = tab("prod");
  keyring_key("laptop", "LLLL");
  keyring_key("ops::alice", "AAAA");
  keyring_key("::weird", "WWWW");
  // The name's blanks around the group and the name are dropped; "::weird" has nothing before the
  // separator and is listed under other with its full name.
  const auto bob = keyring_key(" ops :: bob ", "BBBB");
  (void)bob;
  // The tab's self key is bob's body, so bob's line carries the star.
  ok(store::set_tab_self_key(db(), t, std::string("BBBB")));
  load();
  // active_key counts from 0 in the order shown, so 1 is bob on row 14; the ops group comes first,
  // then laptop and ::weird under other.
  state().active_key = 1;
  Buffer buf = render(200, 40);
  EXPECT_EQ(panel(buf, 8), (std::vector<std::string>{"── ops", " 1 alice", " 2 bob ★", "",
                                                     "── other", " 3 laptop", " 4 ::weird", ""}));
  EXPECT_EQ(find_in_row(buf, 11, "┌ Keys (k) ─"), 162);
  EXPECT_EQ(style_at(buf, 162, 11), fg(Named::DarkGray));
  EXPECT_EQ(style_at(buf, 163, 12), fg(Named::DarkGray));
  // Columns 163 and 164 hold the right-aligned number and column 166 the first letter of the name,
  // drawn in that key's colour.
  EXPECT_EQ(style_at(buf, 163, 13), fg(Named::DarkGray)) << "the number";
  EXPECT_EQ(style_at(buf, 166, 13), fg(Named::Green));
  EXPECT_EQ(style_at(buf, 166, 17), fg(Named::Magenta)) << "key 3 in the third colour";
  EXPECT_EQ(style_at(buf, 166, 18), fg(Named::Yellow)) << "key 4 in the fourth colour";
  // The active key's line: Blue background and bold across the row.
  const Style active{.fg = Named::Cyan, .bg = Named::Blue, .bold = true};
  EXPECT_EQ(style_at(buf, 166, 14), active);
  EXPECT_EQ(style_at(buf, 170, 14), (Style{.fg = Named::Yellow, .bg = Named::Blue, .bold = true}))
      << "the star";
  // Column 197 is a blank past the end of the text; the highlight still reaches it.
  EXPECT_EQ(style_at(buf, 197, 14), (Style{.bg = Named::Blue, .bold = true}));

  // Incognito replaces each name with key- and its number while the groups stay.
  state().incognito = true;
  buf = render(200, 40);
  EXPECT_EQ(panel(buf, 7), (std::vector<std::string>{"── ops", " 1 key-1", " 2 key-2 ★", "",
                                                     "── other", " 3 key-3", " 4 key-4"}));
}

TEST_F(KeysPanelTest, LongNamesAreCutToTheNameWidthBeforeTheStar) {
  const auto t = tab("prod");
  keyring_key("ops::" + std::string(40, 'n'), "AAAA");
  ok(store::set_tab_self_key(db(), t, std::string("AAAA")));
  load();
  const Buffer buf = render(200, 40);
  // The name field here is 30 cells: 29 letters and the ellipsis, then the star.
  EXPECT_EQ(panel(buf, 2)[1], " 1 " + std::string(29, 'n') + "… ★");
}

TEST_F(KeysPanelTest, EmptyKeyringAndFocus) {
  tab("prod");
  load();
  // Keys focus adds ▸ to the title and turns its border Cyan, while the matrix border at (0, 4)
  // turns DarkGray.
  state().keys_focus = true;
  Buffer buf = render(200, 40);
  EXPECT_EQ(panel(buf, 1)[0], "empty — a add, i ~/.ssh");
  EXPECT_EQ(find_in_row(buf, 11, "┌ Keys ▸ ─"), 162);
  EXPECT_EQ(style_at(buf, 162, 11), fg(Named::Cyan));
  EXPECT_EQ(style_at(buf, 0, 4), fg(Named::DarkGray)) << "the matrix lost the focus";

  // A NameKey prompt keeps the ▸ but takes the Cyan border away.
  state().mode = model::Mode::NameKey;
  buf = render(200, 40);
  EXPECT_EQ(find_in_row(buf, 11, "┌ Keys ▸ ─"), 162);
  EXPECT_EQ(style_at(buf, 162, 11), fg(Named::DarkGray)) << "the prompt has the keys";
}

TEST_F(KeysPanelTest, LinesBelowTheBoxAreNotShown) {
  tab("prod");
  // Thirty groups g00 to g29, one key k each, with distinct bodies.
  for (int i = 0; i < 30; ++i) keyring_key(fmt::format("g{:02}::k", i), fmt::format("B{}", i));
  load();
  const Buffer buf = render(200, 40);
  // The box spans rows 11 to 35: 23 lines inside (a heading, its key and an empty line per
  // group), nothing scrolls.
  EXPECT_EQ(span_text(buf, 33, 163, 199), "── g07");
  EXPECT_EQ(span_text(buf, 34, 163, 199), " 8 k");
  EXPECT_EQ(find_row(buf, "── g08"), -1);
  // The bottom-left corner on row 35 is still drawn, so no line overwrites the border.
  EXPECT_EQ(buf.cell(162, 35)->ch, U'└');
}

}  // namespace
}  // namespace tarnwick::ui
