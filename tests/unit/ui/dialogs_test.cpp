/*
 * Checks the prompt and confirmation dialogs: each mode's title, the confirmation texts built from
 * the captured question, masked and plain input with its cursor, sideways scrolling of long lines,
 * multi-line paste boxes, and boxes that grow to hold their text. DialogsTest sets up the tab
 * "prod" with web1, web2 and db1, web1 flagged reboot-required, and capture() stores a
 * ConfirmTarget naming chosen servers as state().question. Each test sets mode, question and
 * input, then either calls prompt_title or confirm_text directly or renders the screen and reads
 * cells, spans and the cursor at known positions.
 */
#include "ui/dialogs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/palette.hpp"
#include "ui/screen_common.hpp"

namespace tarnwick::ui {
namespace {

using model::Mode;
using testing::fg;
using testing::find_in_row;
using testing::find_row;
using testing::style_at;

// Reads row y from column x0 up to, not including, x1 and drops the trailing spaces. A row of
// blanks gives "": find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole string is
// erased.
std::string span_text(const Buffer& buf, int y, int x0, int x1) {
  std::string text;
  for (int x = x0; x < x1; ++x) text += buf.cell(x, y)->symbol();
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// On 80 x 24 the ordinary prompt box spans columns 16 to 63 and rows 9 to 13; its inside
// starts at (17, 10) and is 46 columns wide and 3 rows high.
constexpr int BOX_X = 16;
constexpr int BOX_Y = 9;
constexpr int IN_X = 17;
constexpr int IN_Y = 10;
// 17 + 46 = 63, the first column past the inside; span_text reads up to it, not including it.
constexpr int IN_RIGHT = 63;

class DialogsTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    tab_id_ = tab("prod");
    const auto a = server(tab_id_, "web1", "10.0.0.1");
    // Only web1 gets the reboot fact, so a capture of web1 counts 1 flagged server.
    store::SystemFacts facts;
    facts.reboot = true;
    ok(store::set_server_facts(db(), a, facts));
    server(tab_id_, "web2", "10.0.0.2");
    server(tab_id_, "db1", "10.0.0.3");
    unlock();
    load();
  }
  // What a confirmation captures when it opens: the named servers of the tab "prod".
  void capture(std::initializer_list<std::string_view> hosts) {
    // Servers are taken in the order of hosts and only from the first tab; a server with no reboot
    // fact counts as not flagged.
    model::ConfirmTarget target{tab_id_, "prod", {}};
    for (const std::string_view host : hosts) {
      for (const store::Server& server : state().tabs[0].servers) {
        if (server.ssh_hostname == host) {
          target.servers.push_back(
              {server.id, server.ssh_hostname, server.ip, server.reboot.value_or(false)});
        }
      }
    }
    state().question = std::move(target);
  }
  std::int64_t tab_id_ = 0;
};

TEST_F(DialogsTest, TitlesOfEveryKind) {
  const std::vector<std::pair<Mode, std::string>> titles{
      {Mode::Unlock, "Master password"},
      {Mode::NewMaster, "New master password"},
      {Mode::RepeatMaster, "Repeat master password"},
      {Mode::ServerSudo, "Sudo password for this server"},
      {Mode::TabSudo, "Default sudo password for this tab"},
      {Mode::TabUser, "Tab default login user"},
      {Mode::ServerUser, "Login user for this server (blank = tab default)"},
      {Mode::NewTab, "New tab name"},
      {Mode::RenameTab, "Rename tab"},
      {Mode::PasteHosts, "Paste hosts (ip<sp>hostname per line), Ctrl-X to add"},
      {Mode::PasteKeys, "Paste public keys (one per line), Ctrl-X to add"},
      {Mode::NameKey, "Name this key"},
      {Mode::RenameKey, "Rename key"},
      {Mode::GroupChange, "Group membership"},
      {Mode::ServerComment, "Comment for this server"},
      {Mode::NewAccount, "New account name"},
      {Mode::DeleteAccount, "Type the account name to delete it"},
      {Mode::RebootOne, "Reboot this server? (y/n)"},
      {Mode::RebootAll, "Reboot every server in this tab"},
      {Mode::DeleteServer, "Delete this server? (y/n)"},
      {Mode::DeleteTab, "Delete this tab and all its servers? (y/n)"},
      {Mode::FillDown, "Apply key to all servers"},
      {Mode::DeployCollector, "Deploy history collector"},
      {Mode::ClearSpool, "Clear server history spool"},
      {Mode::ExportPath, "Export everything to file"},
      {Mode::RestorePath, "Restore from export file"},
      {Mode::ConfirmReplace, "Type REPLACE to confirm"},
  };
  // The count guards the list itself, so that a dropped entry makes the test fail.
  ASSERT_EQ(titles.size(), 27u);
  for (const auto& [mode, title] : titles) {
    state().mode = mode;
    EXPECT_EQ(prompt_title(state(), mode, Masking(state())), title);
    // 160 x 40: the ordinary box starts at (32, 16), the paste box at (24, 8).
    const Buffer buf = render(160, 40);
    // The two paste modes use the larger box, whose corner sits elsewhere.
    const bool large = mode == Mode::PasteHosts || mode == Mode::PasteKeys;
    const int y = large ? 8 : 16;
    // RebootAll's box grows upward around its text, so its title is not on the row of the ordinary
    // box.
    if (mode != Mode::RebootAll) {
      EXPECT_EQ(find_in_row(buf, y, "┌ " + title + " ─"), large ? 24 : 32) << title;
    }
    // The corner of the border is drawn in cyan.
    EXPECT_EQ(style_at(buf, large ? 24 : 32, y), fg(Named::Cyan)) << title;
    EXPECT_EQ(testing::style_of(buf, y, title), Style{}) << "the title has no colour";
  }
}

TEST_F(DialogsTest, AccountPromptTitlesNameTheirTarget) {
  struct Case {
    Mode mode;
    bool all;
    std::string title;
  };
  const std::vector<Case> cases{
      {Mode::GroupChange, false, "Group for alice on this server — name=add, -name=remove"},
      {Mode::GroupChange, true, "Group for alice on all 3 server(s) — name=add, -name=remove"},
      {Mode::NewAccount, false, "New account on this server — created with the active key"},
      {Mode::NewAccount, true, "New account on all 3 server(s) — created with the active key"},
      {Mode::DeleteAccount, true, "Delete alice"},
  };
  for (const Case& c : cases) {
    // Only the flag c.all changes between "this server" and "all 3 server(s)".
    state().question = model::AccountQuestion{model::PendingAccountOp{"alice", 1, 3, c.all}, {}};
    EXPECT_EQ(prompt_title(state(), c.mode, Masking(state())), c.title);
  }
}

TEST_F(DialogsTest, MaskedInputShowsOneStarPerCharacter) {
  state().mode = Mode::Unlock;
  state().secret_input.append("correct-hörs");
  // "correct-hörs" is 13 bytes but 12 characters, and one star is drawn per character.
  ASSERT_EQ(state().secret_input.size_chars(), 12u);
  Buffer buf = render(80, 24);
  EXPECT_EQ(find_in_row(buf, BOX_Y, "┌ Master password ─"), BOX_X);
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), "************");
  EXPECT_EQ(span_text(buf, IN_Y + 1, IN_X, IN_RIGHT), "");
  EXPECT_EQ(style_at(buf, IN_X, IN_Y), Style{});
  // The cursor stands right after the twelfth star.
  EXPECT_EQ(buf.cursor(), (Position{IN_X + 12, IN_Y}));
  // The password itself appears on no row.
  EXPECT_EQ(find_row(buf, "correct"), -1);

  state().secret_input.clear();
  state().mode = Mode::TabSudo;
  buf = render(80, 24);
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), "");
  EXPECT_EQ(buf.cursor(), (Position{IN_X, IN_Y}));
}

TEST_F(DialogsTest, TextInputAndCursor) {
  state().mode = Mode::NewTab;
  state().input = textarea::TextInput("staging");
  // End, then one step left: the cursor stands before the final g, at column IN_X + 6.
  state().input.end();
  state().input.left();
  Buffer buf = render(80, 24);
  EXPECT_EQ(find_in_row(buf, BOX_Y, "┌ New tab name ─"), BOX_X);
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), "staging");
  EXPECT_EQ(buf.cursor(), (Position{IN_X + 6, IN_Y}));
}

// A pasted tab (or another control character) is drawn as a space and the cursor follows.
TEST_F(DialogsTest, PastedControlCharactersAreDrawnAsSpaces) {
  state().mode = Mode::PasteHosts;
  state().input = textarea::TextInput("10.0.0.1\tweb1\x01x");
  state().input.end();
  const Buffer buf = render(80, 24);
  EXPECT_NE(find_row(buf, "10.0.0.1 web1 x"), -1);
  EXPECT_EQ(find_row(buf, "\uFFFD"), -1);
  const int row = find_row(buf, "10.0.0.1 web1 x");
  // The cursor at the end is six columns past the start of web1: four letters, a space and x.
  EXPECT_EQ(buf.cursor(), (Position{*find_in_row(buf, row, "web1") + 6, row}));
}

// A stored comment of ten megabytes opened for editing shows its beginning; the cursor at its
// end stands past the screen's right edge, where it is not drawn, as for any line that long.
TEST_F(DialogsTest, ATenMegabyteLineShowsItsBeginning) {
  std::string comment;
  comment.reserve((10u << 20) + 16);
  // 10u << 20 is 10485760 bytes; the reserve leaves room for the last word, which may overrun that
  // size.
  for (int n = 0; comment.size() < (10u << 20); ++n) comment += fmt::format("w{} ", n);
  state().mode = Mode::ServerComment;
  state().input = textarea::TextInput(comment);
  Buffer buf = render(80, 24);
  // w0 to w9 take 30 columns and w10 to w13 take 15, so with its trailing space the row fills all
  // 46 columns.
  const std::string shown = "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13";
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), shown);
  EXPECT_EQ(buf.cursor(), (Position{IN_X, IN_Y}));

  state().input.end();
  buf = render(80, 24);
  // span_text trims trailing spaces, so the space before the cursor is added back before the
  // check.
  EXPECT_TRUE(comment.ends_with(span_text(buf, IN_Y, IN_X, IN_RIGHT) + " "))
      << "its end, the cursor in the last column";
  EXPECT_EQ(buf.cursor(), (Position{IN_RIGHT - 1, IN_Y}));
}

// The 46 columns inside the box show the part of the line around the cursor.
TEST_F(DialogsTest, ALongInputScrollsSidewaysWithItsCursor) {
  state().mode = Mode::NewTab;
  std::string digits;
  // Sixty characters, each 0 to 9 in turn.
  for (int i = 0; i < 60; ++i) digits += static_cast<char>('0' + i % 10);
  state().input = textarea::TextInput(digits);
  state().input.end();
  Buffer buf = render(80, 24);
  // With the cursor at the end, 45 characters fill the row and the cursor takes the 46th column,
  // so the first 15 are scrolled off.
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), digits.substr(15));
  EXPECT_EQ(buf.cursor(), (Position{IN_RIGHT - 1, IN_Y}));

  // 60 - 50 = 10: the cursor stands before character 10, and the first 46 characters fit without
  // scrolling.
  for (int i = 0; i < 50; ++i) state().input.left();  // before character 10
  buf = render(80, 24);
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), digits.substr(0, 46)) << "fits from the start";
  EXPECT_EQ(buf.cursor(), (Position{IN_X + 10, IN_Y}));

  // Two columns a character: the row holds 22 of them before the cursor.
  state().input = textarea::TextInput(std::string(30, 'x') + "名前名前名前名前名前名前名前名前名前名前名前名前");
  state().input.end();
  buf = render(80, 24);
  // 24 wide characters take 48 columns; the 22 nearest the cursor take 44, so the cursor is at
  // IN_X + 44 and none of the 30 x's is shown.
  EXPECT_EQ(buf.cursor(), (Position{IN_X + 44, IN_Y}));
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT).find('x'), std::string::npos);

  // A password longer than the row keeps its cursor inside too.
  state().mode = Mode::Unlock;
  state().secret_input.append(std::string(70, 'p'));
  buf = render(80, 24);
  // As with plain input, 45 stars and the cursor fill the 46 columns.
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), std::string(45, '*'));
  EXPECT_EQ(buf.cursor(), (Position{IN_RIGHT - 1, IN_Y}));
}

TEST_F(DialogsTest, PasteShowsItsFirstLinesAndTheCursorMayLeaveTheBox) {
  state().mode = Mode::PasteHosts;
  std::string text;
  for (int i = 0; i < 20; ++i) text += fmt::format("10.0.0.{} host{}\n", i, i);
  state().input = textarea::TextInput(text);
  // The input starts with its cursor at the beginning, so the twenty x's go before the first line.
  for (int i = 0; i < 20; ++i) state().input.insert_char(U'x');  // cursor on line 0
  // 80 x 24: the paste box spans rows 4 to 18 and columns 12 to 67; 13 lines inside.
  Buffer buf = render(80, 24);
  EXPECT_EQ(span_text(buf, 5, 13, 67), "xxxxxxxxxxxxxxxxxxxx10.0.0.0 host0");
  EXPECT_EQ(span_text(buf, 17, 13, 67), "10.0.0.12 host12");
  EXPECT_EQ(find_row(buf, "host13"), -1);
  // The cursor stands after the twenty x's: column 13 + 20 = 33.
  EXPECT_EQ(buf.cursor(), (Position{33, 5}));

  textarea::TextInput at_end(text);
  // Twenty-five newlines put at the start leave the cursor on row 25.
  for (int i = 0; i < 25; ++i) at_end.insert_char(U'\n');
  state().input = at_end;
  ASSERT_EQ(state().input.row(), 25u);
  // 80 x 40: the paste box spans rows 8 to 31, its inside starts at row 9.
  buf = render(80, 40);
  // Row 9 + 25 = 34 lies below the box's bottom border at row 31, and the cursor is drawn there
  // anyway.
  EXPECT_EQ(buf.cursor(), (Position{13, 9 + 25})) << "below the box, as typed";
}

TEST_F(DialogsTest, RebootAllBoxGrowsAroundItsText) {
  state().mode = Mode::RebootAll;
  capture({"web1", "web2", "db1"});
  // 115 characters in 46 columns: 3 lines, 7 rows needed; the 5-row box grows by 2 and moves
  // up by 1.
  const Buffer buf = render(80, 24);
  EXPECT_EQ(find_in_row(buf, 8, "┌ Reboot every server in this tab ─"), BOX_X);
  // The bottom border moves from row 13 to 14 and the top from 9 to 8.
  EXPECT_EQ(buf.cell(BOX_X, 14)->ch, U'└');
  EXPECT_EQ(span_text(buf, 9, IN_X, IN_RIGHT), "Reboot 3 active server(s) in \"prod\" — 1");
  EXPECT_EQ(span_text(buf, 10, IN_X, IN_RIGHT), "flagged                      reboot-required.");
  EXPECT_EQ(span_text(buf, 11, IN_X, IN_RIGHT), "Type the tab name to confirm.");
  // An empty row separates the text from the input row at 13, where the cursor waits.
  EXPECT_EQ(span_text(buf, 12, IN_X, IN_RIGHT), "");
  EXPECT_EQ(buf.cursor(), (Position{IN_X, 13}));
  EXPECT_EQ(style_at(buf, IN_X, 9), Style{});
}

TEST_F(DialogsTest, RebootAllCountsTheServersItCaptured) {
  capture({"web1", "web2"});
  EXPECT_EQ(confirm_text(state(), Mode::RebootAll),
            "Reboot 2 active server(s) in \"prod\" — 1 flagged" + std::string(22, ' ') +
                "reboot-required. Type the tab name to confirm.");
  state().question = std::monostate{};
  // With no question captured, there is no text to show.
  EXPECT_EQ(confirm_text(state(), Mode::RebootAll), std::nullopt);
}

TEST_F(DialogsTest, CollectorQuestionsCountTheServersTheyCaptured) {
  capture({"web1", "web2"});
  state().master_key.reset();
  load();  // locked now: nothing is active, yet the question still names what it captured
  EXPECT_EQ(confirm_text(state(), Mode::DeployCollector),
            "Install/refresh the daily collector on 2 active server(s) in this tab?");
  EXPECT_EQ(confirm_text(state(), Mode::ClearSpool),
            "Clear the server-side history spool on 2 active server(s)? tarnwick keeps its own "
            "archive, so nothing is lost.");
  state().question = std::monostate{};
  EXPECT_EQ(confirm_text(state(), Mode::DeployCollector), std::nullopt);
  EXPECT_EQ(confirm_text(state(), Mode::ClearSpool), std::nullopt);
}

TEST_F(DialogsTest, ConfirmTexts) {
  // Each text tells what its own question holds.
  const auto account_question = [&] {
    state().question = model::AccountQuestion{model::PendingAccountOp{"alice", 1, 3, true}, {}};
  };
  const auto fill_question = [&] {
    model::PendingFill plan;
    plan.question = "Add key laptop to alice on 2 server(s)?";
    state().question = std::move(plan);
  };
  const auto db1_captured = [&] { capture({"db1"}); };
  const auto nothing_asked = [&] { state().question = std::monostate{}; };
  struct Case {
    Mode mode;
    std::function<void()> ask;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {Mode::DeleteAccount, account_question,
       "Delete alice and its home directory on all 3 server(s). Type the account name to "
       "confirm."},
      {Mode::RebootOne, db1_captured, "Reboot db1 (10.0.0.3) now?"},
      {Mode::DeleteServer, db1_captured, "Delete db1 (10.0.0.3)?"},
      {Mode::FillDown, fill_question, "Add key laptop to alice on 2 server(s)?"},
      {Mode::DeployCollector, db1_captured,
       "Install/refresh the daily collector on 1 active server(s) in this tab?"},
      {Mode::ClearSpool, db1_captured,
       "Clear the server-side history spool on 1 active server(s)? tarnwick keeps its own "
       "archive, so nothing is lost."},
      {Mode::DeleteTab, db1_captured, std::nullopt},
      {Mode::NewTab, account_question, std::nullopt},
      {Mode::Unlock, fill_question, std::nullopt},
      {Mode::ConfirmReplace, nothing_asked, std::nullopt},
  };
  for (const Case& c : cases) {
    c.ask();
    // The mode is printed as a number to name the failing case.
    EXPECT_EQ(confirm_text(state(), c.mode), c.text) << static_cast<int>(c.mode);
  }
  capture({"web1"});  // flagged
  EXPECT_EQ(confirm_text(state(), Mode::RebootOne),
            "Reboot web1 (10.0.0.1) now? It is flagged reboot-required.");
  // Under incognito the server's name and address are masked in the text, while the reboot note
  // stays.
  state().incognito = true;
  EXPECT_EQ(confirm_text(state(), Mode::RebootOne),
            "Reboot server-80 (192.0.2.10) now? It is flagged reboot-required.");
  EXPECT_EQ(confirm_text(state(), Mode::DeleteServer), "Delete server-80 (192.0.2.10)?");

  // Once the question is cleared, modes that had a text return nothing.
  state().question = std::monostate{};
  EXPECT_EQ(confirm_text(state(), Mode::DeleteAccount), std::nullopt);
  EXPECT_EQ(confirm_text(state(), Mode::FillDown), std::nullopt);
  EXPECT_EQ(confirm_text(state(), Mode::RebootOne), std::nullopt);
}

// The passwords that do not open are named as captured; a long list is cut and counted.
TEST_F(DialogsTest, UnopenablePasswordsAreNamed) {
  const std::string tail = " cannot be opened with this master password. Clear ";
  struct Case {
    std::vector<std::string> names;
    std::string text;
  };
  // One name takes "it", two are joined by "and", and past six names the rest are counted: 8 names
  // show 6 and "2 more".
  const Case cases[] = {
      {{"server web1"},
       "The sudo password of server web1" + tail +
           "it? It then counts as not set, and p sets it again."},
      {{"server web1", "tab prod"},
       "The sudo passwords of server web1 and tab prod" + tail +
           "them? They then count as not set, and p sets them again."},
      {{"server s1", "server s2", "server s3", "server s4", "server s5", "server s6", "server s7",
        "tab t"},
       "The sudo passwords of server s1, server s2, server s3, server s4, server s5, server s6 "
       "and 2 more" +
           tail + "them? They then count as not set, and p sets them again."},
  };
  for (const Case& c : cases) {
    state().question = model::UnopenableQuestion{{}, {}, c.names};
    EXPECT_EQ(confirm_text(state(), Mode::ClearUnopenable), c.text);
  }
  state().question = std::monostate{};
  EXPECT_EQ(confirm_text(state(), Mode::ClearUnopenable), std::nullopt);
}

TEST_F(DialogsTest, YesNoBoxes) {
  // With filter editing on, the yes-or-no box is still drawn with its grey hint and no cursor.
  state().filter_editing = true;
  state().mode = Mode::DeleteServer;
  Buffer buf = render(80, 24);
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), "Press y to confirm, any other key to cancel.");
  EXPECT_EQ(style_at(buf, IN_X, IN_Y), fg(Named::DarkGray));
  EXPECT_FALSE(buf.cursor().has_value());

  state().mode = Mode::RebootOne;
  // web1 is flagged, so its question is longer and wraps onto two rows.
  capture({"web1"});
  buf = render(80, 24);
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), "Reboot web1 (10.0.0.1) now? It is flagged");
  EXPECT_EQ(span_text(buf, IN_Y + 1, IN_X, IN_RIGHT), "reboot-required.");
  EXPECT_EQ(span_text(buf, IN_Y + 2, IN_X, IN_RIGHT), "");
  // The box grows to its text, an empty line and the answer line: one row more, the top stays.
  EXPECT_EQ(span_text(buf, IN_Y + 3, IN_X, IN_RIGHT),
            "Press y to confirm, any other key to cancel.");
  EXPECT_EQ(buf.cell(BOX_X, 14)->ch, U'└');
  EXPECT_EQ(find_in_row(buf, BOX_Y, "┌ Reboot this server? (y/n) ─"), BOX_X);

  // The capture of web1 is kept, so the spool text names 1 server.
  state().mode = Mode::ClearSpool;
  buf = render(80, 24);
  const int spool_hint = find_row(buf, "Press y to confirm, any other key to cancel.");
  ASSERT_GT(spool_hint, 0);
  // Three text rows at spool_hint - 4 to spool_hint - 2, then an empty row, then the hint.
  EXPECT_EQ(span_text(buf, spool_hint - 2, IN_X, IN_RIGHT), "archive, so nothing is lost.");
  EXPECT_EQ(span_text(buf, spool_hint - 4, IN_X, IN_RIGHT),
            "Clear the server-side history spool on 1");

  buf = render(80, 40);  // a taller box: text, an empty line, the hint
  const int hint = find_row(buf, "Press y to confirm, any other key to cancel.");
  ASSERT_GT(hint, 0);
  // On 40 rows the same order holds: text, one empty row, then the hint.
  EXPECT_EQ(span_text(buf, hint - 1, IN_X, IN_RIGHT), "");
  EXPECT_EQ(span_text(buf, hint - 2, IN_X, IN_RIGHT), "archive, so nothing is lost.");
}

// On 80 x 24 every question shows its whole title and its answer: the yes-or-no line, or the
// input under the text of a typed confirmation.
TEST_F(DialogsTest, EveryConfirmationIsAnswerableAt80x24) {
  const std::string yes = "Press y to confirm, any other key to cancel.";
  const auto all_three = [&] { capture({"web1", "web2", "db1"}); };
  const auto web1 = [&] { capture({"web1"}); };
  struct Case {
    Mode mode;
    std::function<void()> ask;
    std::string title;
    std::string answer;
  };
  const std::vector<Case> cases{
      {Mode::RebootOne, web1, "Reboot this server? (y/n)", yes},
      {Mode::DeleteServer, web1, "Delete this server? (y/n)", yes},
      {Mode::DeleteTab, all_three, "Delete tab 'prod' and its 3 servers? (y/n)", yes},
      {Mode::FillDown,
       [&] {
         model::PendingFill plan;
         plan.question =
             "Add key laptop-of-the-operations-team to alice on 12 server(s), of which 3 need a "
             "password first?";
         state().question = std::move(plan);
       },
       "Apply key to all servers", yes},
      {Mode::DeployCollector, all_three, "Deploy history collector", yes},
      {Mode::ClearSpool, all_three, "Clear server history spool", yes},
      {Mode::ConfirmQuit, [&] { state().key_changes_running = 12; },
       "12 key changes still running — quit anyway? y/n", yes},
      {Mode::ClearUnopenable,
       [&] {
         state().question = model::UnopenableQuestion{
             {}, {}, {"web1", "web2", "db1", "mail", "gateway", "backup", "ns1", "ns2"}};
       },
       "Clear sudo passwords that cannot be opened? (y/n)", yes},
      {Mode::RebootAll, all_three, "Reboot every server in this tab", "prod"},
      {Mode::DeleteAccount,
       [&] {
         state().question =
             model::AccountQuestion{model::PendingAccountOp{"alice", 1, 3, true}, {}};
       },
       "Delete alice", "alice"},
      {Mode::ConfirmReplace,
       [&] {
         state().question = model::RestoreQuestion{"/home/operator/tarnwick-export-2026-12-14.toml",
                                                   4, 37, "2026-12-14 09:30:00", nullptr};
       },
       "Type REPLACE to confirm", "REPLACE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    state().mode = c.mode;
    // Reset before each case, so only the ConfirmQuit case sees running changes.
    state().key_changes_running = 0;
    c.ask();
    // Typed confirmations show the answer in their input row; yes-or-no boxes ignore the input and
    // show the hint.
    state().input = textarea::TextInput(c.answer);
    const Buffer buf = render(80, 24);
    // The title is looked up whole with a space after it, so a cut title is not found.
    const int top = find_row(buf, "┌ " + c.title + " ");
    ASSERT_NE(top, -1) << "the title is whole";
    const int left = *find_in_row(buf, top, "┌");
    // Walks down the left border until its bottom corner to find the box's last row.
    int bottom = top + 1;
    while (bottom < 24 && buf.cell(left, bottom)->ch != U'└') ++bottom;
    ASSERT_LT(bottom, 24);
    // The answer counts only if it starts just inside the left border, one column past the corner.
    int answer = -1;  // the last row of the box that begins with the answer
    for (int y = top + 1; y < bottom; ++y) {
      if (find_in_row(buf, y, c.answer) == left + 1) answer = y;
    }
    EXPECT_NE(answer, -1) << "the answer is inside the box";
  }
}

TEST_F(DialogsTest, DeleteAccountGrowsWithItsText) {
  state().mode = Mode::DeleteAccount;
  // all is false here, so the text names "this server" instead of a count.
  state().question = model::AccountQuestion{model::PendingAccountOp{"alice", 1, 1, false}, {}};
  state().input = textarea::TextInput("ali");
  state().input.end();
  const Buffer buf = render(80, 24);
  // 84 characters: 2 lines, 6 rows needed: one more row, the top stays.
  EXPECT_EQ(find_in_row(buf, BOX_Y, "┌ Delete alice ─"), BOX_X);
  EXPECT_EQ(buf.cell(BOX_X, 14)->ch, U'└');
  // Two rows of text, an empty row, and the input at IN_Y + 3 with the cursor after "ali".
  EXPECT_EQ(span_text(buf, IN_Y, IN_X, IN_RIGHT), "Delete alice and its home directory on this");
  EXPECT_EQ(span_text(buf, IN_Y + 1, IN_X, IN_RIGHT), "server. Type the account name to confirm.");
  EXPECT_EQ(span_text(buf, IN_Y + 3, IN_X, IN_RIGHT), "ali");
  EXPECT_EQ(buf.cursor(), (Position{IN_X + 3, IN_Y + 3}));
}

TEST_F(DialogsTest, PromptClearsWhatIsBehindIt) {
  state().mode = Mode::Help;
  state().mode = Mode::NewTab;
  const Buffer buf = render(80, 24);
  // Every cell inside the box on the empty row below the input is a default cell.
  for (int x = BOX_X + 1; x < IN_RIGHT; ++x) {
    EXPECT_EQ(*buf.cell(x, IN_Y + 1), Cell{}) << x;
  }
}

}  // namespace
}  // namespace tarnwick::ui
