/*
 * Drives key presses, pastes and resizes through route_event into an App over a seeded store, and
 * checks the state they leave behind. It covers filter editing, cursor and paging limits,
 * collapsing, tab switching and deletion, and the password, text and paste prompts. It also covers
 * help scrolling, toggles, the account key list and the keys panel. The fixture's ops tab shows
 * five rows, db1, postgres, web1, deploy and root, at cursor 0 to 4, and most tests index these
 * directly. load() rebuilds the state from the store, so a test that calls it after a change
 * proves the change was stored, not only shown. A last test checks that a release notice gives way
 * to any later status.
 */
#include "app/input/routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/event_loop.hpp"
#include "store/queries.hpp"
#include "support/store_reads.hpp"
#include "ui/panels.hpp"
#include "unit/app/app_fixture.hpp"

namespace tarnwick::app {
namespace {

using term::Key;
using term::KeyCode;

// Builds a press of one character, with modifiers such as term::CTRL or term::ALT.
Key ch(char32_t c, term::Modifiers mods = {}) { return Key::character(c, mods); }
Key code(KeyCode k) { return Key::of(k); }

// A tab "ops" with db1 (postgres) and web1 (deploy, root), a second empty tab "lab", and a
// keyring of two keys, the first of which root holds.
class Routing : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ops_ = tab("ops");
    lab_ = tab("lab");
    web_ = server(ops_, "web1", "10.0.0.5");
    user(web_, "deploy");
    const auto root = user(web_, "root");
    authorized(root, "KNOWN", "ssh-ed25519 KNOWN alice@laptop");
    authorized(root, "STRANGER", "ssh-rsa STRANGER bob@desk");
    db_ = server(ops_, "db1", "10.0.0.9");
    user(db_, "postgres");
    keyring_key("alice", "KNOWN");
    keyring_key("carol", "CAROL");
    load();
  }

  // route_event takes keys, pastes and resizes alike, as paste() and OnlyPressesAct also use it.
  void press(const Key& key) { route_event(app(), key); }
  void press(std::initializer_list<Key> keys) {
    for (const Key& key : keys) press(key);
  }
  void type(std::u32string_view text) {
    for (char32_t c : text) press(ch(c));
  }
  void paste(std::string text) { route_event(app(), term::Paste{std::move(text)}); }

  // The rows as "db1", "  postgres", ...
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    // Row holds indexes into the current tab's servers and their users, not ids, so rows are read
    // against that tab.
    const store::Tab& t = state().tabs.at(state().current_tab);
    for (const Row& row : state().rows) {
      const store::Server& s = t.servers.at(row.server);
      out.push_back(row.kind == RowKind::Server ? s.ssh_hostname
                                                : "  " + s.users.at(row.user).name);
    }
    return out;
  }
  // Counts tabs in the store rather than in state, so deletion tests see what was written.
  std::size_t live_tabs() { return must(store::load_tabs(db())).size(); }

  std::int64_t ops_ = 0, lab_ = 0, web_ = 0, db_ = 0;
};

TEST_F(Routing, EscTwiceWithFilterClearsThenQuits) {
  press(ch(U'/'));
  type(U"web");
  press(code(KeyCode::Enter));
  EXPECT_EQ(state().status, "Filter \"web\" — Esc clears it.");
  // "web" keeps only web1 and its accounts. The first Esc clears the filter and restores all five
  // rows; only the second Esc quits.
  EXPECT_EQ(rows(), (std::vector<std::string>{"web1", "  deploy", "  root"}));
  press(code(KeyCode::Esc));
  EXPECT_EQ(state().filter, "");
  EXPECT_EQ(state().status, "Filter cleared.");
  EXPECT_EQ(rows().size(), 5u);
  EXPECT_FALSE(state().quit);
  press(code(KeyCode::Esc));
  EXPECT_TRUE(state().quit);
}

TEST_F(Routing, FilterEditing) {
  state().status = "old";
  press(ch(U'/'));
  EXPECT_TRUE(state().filter_editing);
  EXPECT_EQ(state().status, "");
  type(U"qé");  // q types, it does not quit
  EXPECT_EQ(state().filter, "qé");
  EXPECT_FALSE(state().quit);
  // "qé" matches nothing, so no rows remain and the cursor is held at 0.
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(state().cursor, 0u);
  // Each Backspace removes one whole character, including the two-byte é. Up is swallowed while
  // typing.
  press({code(KeyCode::Backspace), code(KeyCode::Backspace), code(KeyCode::Up)});
  EXPECT_EQ(state().filter, "");
  EXPECT_EQ(rows().size(), 5u);
  type(U"I");  // incognito is not toggled while typing
  EXPECT_FALSE(state().incognito);
  EXPECT_EQ(state().filter, "I");
  // Esc while typing both ends editing and discards the filter.
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().filter_editing);
  EXPECT_EQ(state().filter, "");

  // Enter on an empty filter leaves an empty status; `/` again extends what is there.
  press({ch(U'/'), code(KeyCode::Enter)});
  EXPECT_EQ(state().status, "");
  // The filter is set directly; / then reopens editing with the caret after "db".
  state().filter = "db";
  press(ch(U'/'));
  type(U"1");
  EXPECT_EQ(state().filter, "db1");
  press(ch(U'v', term::CTRL));  // a control letter types the letter
  EXPECT_EQ(state().filter, "db1v");
}

TEST_F(Routing, ModifiedLettersActAsPlainLetters) {
  press(ch(U'c', term::CTRL));  // Ctrl-C is `c`, a scan: never an interrupt
  EXPECT_FALSE(state().quit);
  EXPECT_FALSE(state().mode);
  // This status shows the c went through as a scan, which needs a master password first.
  EXPECT_EQ(state().status, "Set a master password first (Settings → m).");
  press(ch(U'?', term::ALT));
  EXPECT_EQ(state().mode, Mode::Help);
  // Any key closes the help, so z is used up there and Ctrl-Q then quits as a plain q.
  press(ch(U'z'));
  press(ch(U'q', term::CTRL));
  EXPECT_TRUE(state().quit);
}

TEST_F(Routing, OnlyPressesAct) {
  // Key repeats and releases are dropped, so holding q never quits; a resize changes nothing
  // either.
  for (auto kind : {term::KeyKind::Repeat, term::KeyKind::Release}) {
    Key q = ch(U'q');
    q.kind = kind;
    press(q);
  }
  EXPECT_FALSE(state().quit);
  route_event(app(), term::Resize{});
  EXPECT_FALSE(state().quit);
}

TEST_F(Routing, CursorMovesAreClamped) {
  struct Case {
    std::size_t from;
    Key key;
    std::size_t to;
  } cases[] = {
      {0, code(KeyCode::Up), 0},       {0, code(KeyCode::Down), 1},   {4, code(KeyCode::Down), 4},
      {0, code(KeyCode::PageDown), 4}, {4, code(KeyCode::PageUp), 0}, {3, code(KeyCode::Home), 0},
      {1, code(KeyCode::End), 4},
  };
  // There are five rows, indexes 0 to 4. Every move past either end stops there, and PageDown from
  // 0 stops at 4 even though a page is ten.
  for (const Case& c : cases) {
    state().cursor = c.from;
    press(c.key);
    EXPECT_EQ(state().cursor, c.to) << "from " << c.from;
  }
}

TEST_F(Routing, PagingMovesByTen) {
  // Twelve users, u10 to u21, on db1 give 17 rows, indexes 0 to 16.
  for (int i = 10; i < 22; ++i) {
    std::string name = "u";
    user(db_, name += std::to_string(i));
  }
  load();
  ASSERT_EQ(state().rows.size(), 17u);
  // 0 plus ten is 10. Another ten would pass 16, so it stops there, and PageUp from 16 goes to 6.
  press(code(KeyCode::PageDown));
  EXPECT_EQ(state().cursor, 10u);
  press(code(KeyCode::PageDown));
  EXPECT_EQ(state().cursor, 16u);
  press(code(KeyCode::PageUp));
  EXPECT_EQ(state().cursor, 6u);
}

TEST_F(Routing, LeftAndRightCollapseServersAndMoveTheActiveKey) {
  state().cursor = 2;  // web1
  // Left on a server row collapses it. The cursor stays on web1, which is now the last of three
  // rows.
  press(code(KeyCode::Left));
  EXPECT_EQ(rows(), (std::vector<std::string>{"db1", "  postgres", "web1"}));
  EXPECT_EQ(state().cursor, 2u);
  load();  // stored, not only shown
  EXPECT_EQ(rows().size(), 3u);
  press(code(KeyCode::Right));
  EXPECT_EQ(rows().size(), 5u);
  load();
  EXPECT_EQ(rows().size(), 5u);

  state().cursor = 3;  // deploy
  // On an account row, Right and Left move the active key instead, held within the two keyring
  // keys, and leave the rows as they are.
  press(code(KeyCode::Right));
  EXPECT_EQ(state().active_key, 1u);
  press(code(KeyCode::Right));
  EXPECT_EQ(state().active_key, 1u);
  press({code(KeyCode::Left), code(KeyCode::Left)});
  EXPECT_EQ(state().active_key, 0u);
  EXPECT_EQ(rows().size(), 5u);
}

TEST_F(Routing, CollapseAllThenExpandAll) {
  state().cursor = 4;
  // With every server expanded, t collapses all and puts the cursor on the first row.
  press(ch(U't'));
  EXPECT_EQ(rows(), (std::vector<std::string>{"db1", "web1"}));
  EXPECT_EQ(state().cursor, 0u);
  load();
  EXPECT_EQ(rows().size(), 2u);
  press(code(KeyCode::Down));
  press(code(KeyCode::Right));  // one expanded: t collapses all again
  EXPECT_EQ(rows().size(), 4u);
  press(ch(U't'));
  EXPECT_EQ(rows().size(), 2u);
  // With all collapsed, t expands all, giving five rows again, and load() shows that this too was
  // stored.
  press(ch(U't'));
  EXPECT_EQ(rows().size(), 5u);
  load();
  EXPECT_EQ(rows().size(), 5u);
}

TEST_F(Routing, TabSwitching) {
  // A third tab, with one server, gives the number keys, Tab and BackTab room to wrap.
  const auto third = tab("third");
  server(third, "x");
  load();
  ASSERT_EQ(state().tabs.size(), 3u);
  state().cursor = 3;
  struct Case {
    Key key;
    std::size_t tab;
  } cases[] = {
      {ch(U'5'), 0},  // no fifth tab: nothing
      {ch(U'3'), 2},
      {code(KeyCode::Tab), 0},
      {code(KeyCode::BackTab), 2},
      {code(KeyCode::BackTab), 1},
      {ch(U'1'), 0},
  };
  // Each case starts where the previous one left the current tab: Tab from 2 wraps to 0, and
  // BackTab from 0 wraps to 2.
  for (const Case& c : cases) {
    press(c.key);
    EXPECT_EQ(state().current_tab, c.tab);
  }
  // Switching tabs resets the cursor from 3 to 0.
  EXPECT_EQ(state().cursor, 0u);
  EXPECT_EQ(rows().size(), 5u);
}

TEST_F(Routing, TabDoesNothingWithOneTab) {
  press({ch(U'2'), ch(U'D'), ch(U'y')});  // delete "lab"
  ASSERT_EQ(state().tabs.size(), 1u);
  press(code(KeyCode::Tab));
  EXPECT_EQ(state().current_tab, 0u);
}

TEST_F(Routing, DeleteServerAsksFirst) {
  state().cursor = 1;  // postgres on db1
  // d on an account row deletes that account's server, db1 here.
  press(ch(U'd'));
  EXPECT_EQ(state().mode, Mode::DeleteServer);
  press(code(KeyCode::Enter));  // counts as "no"
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(rows().size(), 5u);

  // An uppercase Y also confirms.
  press({ch(U'd'), ch(U'Y')});
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Server deleted.");
  EXPECT_EQ(rows(), (std::vector<std::string>{"web1", "  deploy", "  root"}));
  EXPECT_EQ(must(tarnwick::testing::load_servers(db(), ops_)).size(), 1u);
}

TEST_F(Routing, DeleteServerNeedsARow) {
  // lab has no rows, so d opens no question.
  press({ch(U'2'), ch(U'd')});
  EXPECT_FALSE(state().mode);
}

TEST_F(Routing, DeletingTheFirstTabShowsTheNextOne) {
  // Deleting ops, the first tab, leaves lab at index 0 with no rows and the cursor at 0.
  press({ch(U'D'), ch(U'y')});
  EXPECT_EQ(live_tabs(), 1u);
  EXPECT_EQ(state().current_tab, 0u);
  ASSERT_EQ(state().tabs.size(), 1u);
  EXPECT_EQ(state().tabs[0].name, "lab");
  EXPECT_EQ(state().cursor, 0u);
  EXPECT_TRUE(state().rows.empty());

  // With one tab left, the delete is refused and the store still holds one tab.
  press({ch(U'D'), ch(U'y')});
  EXPECT_EQ(state().status, "Can't delete the last tab.");
  EXPECT_EQ(live_tabs(), 1u);
}

TEST_F(Routing, DeletingALaterTabMovesLeft) {
  // n keeps lab. The y that follows deletes it, and the view moves left to ops.
  press({ch(U'2'), ch(U'D'), ch(U'n')});
  EXPECT_EQ(live_tabs(), 2u);
  press({ch(U'D'), ch(U'y')});
  EXPECT_EQ(live_tabs(), 1u);
  EXPECT_EQ(state().current_tab, 0u);
  EXPECT_EQ(state().tabs.at(0).name, "ops");
  EXPECT_EQ(rows().size(), 5u);
}

TEST_F(Routing, DeleteFailureIsReported) {
  state().cursor = 0;
  press(ch(U'd'));
  // Dropping the tables between the question and the answer makes the confirmed delete fail, and
  // the status reports the failure instead of success.
  ASSERT_TRUE(db().execute("DROP TABLE history; DROP TABLE users; DROP TABLE servers;"));
  press(ch(U'y'));
  EXPECT_NE(state().status, "Server deleted.");
  EXPECT_FALSE(state().status.empty());
}

TEST_F(Routing, PasteOutsidePromptsChangesNothing) {
  // Unary + turns each captureless lambda into a plain function pointer, so the list has one
  // element type.
  for (auto setup :
       {+[](AppState&) {}, +[](AppState& s) { s.mode = Mode::DeleteServer; },
        +[](AppState& s) { s.mode = Mode::Help; }, +[](AppState& s) { s.filter_editing = true; }}) {
    setup(state());
    const auto mode = state().mode;
    // The paste holds q, an escape sequence, line breaks and D y. None of it may quit, answer the
    // question, close the help or reach the filter.
    paste("q\x1b[201~\nDy\r");
    EXPECT_EQ(state().mode, mode);
    EXPECT_EQ(state().filter, "");
    EXPECT_EQ(state().status, "");
    EXPECT_EQ(state().input.text(), "");
    EXPECT_FALSE(state().quit);
    EXPECT_EQ(rows().size(), 5u);
    // Undoing the setup makes each pass start from the main view.
    state().mode.reset();
    state().filter_editing = false;
  }
}

TEST_F(Routing, PasteIntoPrompts) {
  state().mode = Mode::TabSudo;
  // The password prompt drops line breaks, so the two pieces join as "secret".
  paste("se\r\ncret\n");
  EXPECT_EQ(state().secret_input.text(), "secret");

  state().mode = Mode::RenameTab;
  // A one-line text prompt drops them too.
  paste("a\r\nb");
  EXPECT_EQ(state().input.text(), "ab");

  // The input is reset because RenameTab left "ab" in it.
  state().input = textarea::TextInput();
  state().mode = Mode::PasteHosts;
  // The hosts prompt keeps its lines, turning \r\n into \n.
  paste("x\r\ny");
  EXPECT_EQ(state().input.text(), "x\ny");
}

TEST_F(Routing, PasswordPrompt) {
  state().mode = Mode::TabSudo;
  state().question = model::AccountQuestion{PendingAccountOp{}, {}};
  state().new_password_first.emplace("first");
  // Ctrl-X types x, which Backspace removes. Left and Up don't move the caret here, since q lands
  // after é and gives "péq".
  press({ch(U'p'), ch(U'é'), ch(U'x', term::CTRL), code(KeyCode::Backspace), code(KeyCode::Left),
         code(KeyCode::Up), ch(U'q')});
  EXPECT_EQ(state().secret_input.text(), "péq");
  EXPECT_FALSE(state().quit);
  // Esc drops the typed password, the first entry of a new password and the pending question, and
  // does not quit.
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
  EXPECT_TRUE(state().secret_input.empty());
  EXPECT_FALSE(state().new_password_first);
  EXPECT_FALSE(state().account_target());
}

TEST_F(Routing, EscAtTheUnlockPromptQuits) {
  state().mode = Mode::Unlock;
  press({ch(U'q'), ch(U'I'), ch(U'?')});
  EXPECT_FALSE(state().quit);
  EXPECT_FALSE(state().incognito);
  EXPECT_EQ(state().secret_input.text(), "qI?");
  // Unlike the other prompts, Esc here quits, and it still wipes what was typed.
  press(code(KeyCode::Esc));
  EXPECT_TRUE(state().quit);
  EXPECT_TRUE(state().secret_input.empty());
}

TEST_F(Routing, SubmittingClosesThePromptAndWipesTheTypedPassword) {
  state().mode = Mode::ServerSudo;
  type(U"pw");
  press(code(KeyCode::Enter));
  EXPECT_FALSE(state().mode);
  EXPECT_TRUE(state().secret_input.empty());
}

TEST_F(Routing, TextPrompt) {
  state().mode = Mode::RenameTab;
  state().input = textarea::TextInput("ops");
  // End and ! give "ops!". Up, Down, Tab and PageUp leave it unchanged, and Home, Delete and O
  // turn the leading o into O: "Ops!".
  press({code(KeyCode::End), ch(U'!'), code(KeyCode::Up), code(KeyCode::Down), code(KeyCode::Tab),
         code(KeyCode::PageUp), code(KeyCode::Home), code(KeyCode::Delete), ch(U'O')});
  EXPECT_EQ(state().input.text(), "Ops!");
  press({code(KeyCode::Right), code(KeyCode::Backspace), ch(U'q'), ch(U'I')});
  EXPECT_EQ(state().input.text(), "OqIs!");
  EXPECT_FALSE(state().quit);
  EXPECT_FALSE(state().incognito);
  state().question = model::AccountQuestion{PendingAccountOp{}, {}};
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
  EXPECT_FALSE(state().account_target());
  EXPECT_EQ(state().input.text(), "OqIs!");  // left for the next opener to reset
}

TEST_F(Routing, PastePrompt) {
  state().mode = Mode::PasteKeys;
  // Enter breaks the line instead of submitting. With Left, Up and Delete pressed, the x still
  // ends up after b.
  press({ch(U'a'), code(KeyCode::Enter), ch(U'b'), code(KeyCode::Left), code(KeyCode::Up),
         code(KeyCode::Delete), ch(U'x')});
  EXPECT_EQ(state().input.text(), "a\nbx");
  EXPECT_EQ(state().mode, Mode::PasteKeys);
  // Ctrl-X ends the paste prompt.
  press(ch(U'x', term::CTRL));
  EXPECT_FALSE(state().mode);

  state().mode = Mode::PasteHosts;
  state().input = textarea::TextInput("10.0.0.1 h");
  // Esc on the hosts prompt closes it, empties the input and does not quit.
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
  EXPECT_EQ(state().input.text(), "");
}

TEST_F(Routing, ConfirmDialogsAnswerWithOneKey) {
  state().mode = Mode::FillDown;
  state().question = PendingFill{};
  // n answers no: the fill plan is dropped and nothing changes.
  press(ch(U'n'));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().fill_plan());
  EXPECT_EQ(rows().size(), 5u);

  state().mode = Mode::RebootOne;
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
}

TEST_F(Routing, HelpClosesOnAnyKey) {
  press(ch(U'?'));
  EXPECT_EQ(state().mode, Mode::Help);
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
  // q closes the help like any other key and does not quit.
  press({ch(U'?'), ch(U'q')});
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
}

TEST_F(Routing, HelpTallerThanTheScreenScrollsWithTheArrowAndPageKeys) {
  app().screen = ScreenSize{80, 24};
  // The layout for this screen size gives page and max_scroll, the numbers the presses below are
  // checked against.
  const ui::HelpLayout layout = ui::help_layout(ui::Rect{0, 0, 80, 24});
  ASSERT_GT(layout.max_scroll(), layout.page) << "more than one page to scroll";
  // This value is left over on purpose, to show that opening the help resets it.
  state().help_scroll = 7;
  press(ch(U'?'));
  EXPECT_EQ(state().help_scroll, 0u) << "opened at the top";
  // Three Downs and one Up net a scroll of two.
  press({code(KeyCode::Down), code(KeyCode::Down), code(KeyCode::Up), code(KeyCode::Down)});
  EXPECT_EQ(state().help_scroll, 2u);
  press(code(KeyCode::PageDown));
  EXPECT_EQ(state().help_scroll, 2 + layout.page);
  // Five pages past 2 overshoot, so the scroll stops at max_scroll.
  for (int i = 0; i < 5; ++i) press(code(KeyCode::PageDown));
  EXPECT_EQ(state().help_scroll, layout.max_scroll()) << "stops at the last page";
  press(code(KeyCode::Up));
  EXPECT_EQ(state().help_scroll, layout.max_scroll() - 1);
  for (int i = 0; i < 5; ++i) press(code(KeyCode::PageUp));
  EXPECT_EQ(state().help_scroll, 0u);
  press(code(KeyCode::Up));
  EXPECT_EQ(state().help_scroll, 0u);
  EXPECT_EQ(state().mode, Mode::Help) << "scrolling keeps the help open";

  // A bigger screen needs less scrolling; what was scrolled beyond it counts from its end.
  state().help_scroll = 1000;
  // On 140 by 60 everything fits and max_scroll is 0, so the next key clamps 1000 down to 0.
  app().screen = ScreenSize{140, 60};
  press(code(KeyCode::Down));
  EXPECT_EQ(state().help_scroll, 0u) << "everything fits: nothing to scroll";
  // A key that does not scroll closes the help.
  press(ch(U'x'));
  EXPECT_FALSE(state().mode);
}

TEST_F(Routing, IncognitoToggles) {
  press(ch(U'I'));
  EXPECT_TRUE(state().incognito);
  EXPECT_EQ(state().status, "incognito on");
  press(ch(U's'));
  ASSERT_EQ(state().view, View::Settings);
  press(ch(U'I'));
  EXPECT_FALSE(state().incognito);
  EXPECT_EQ(state().status, "incognito off");
  press(code(KeyCode::Esc));
  state().cursor = 3;
  press({ch(U'i'), ch(U'I')});
  ASSERT_TRUE(state().key_view());
  EXPECT_TRUE(state().incognito);
  press({ch(U'k'), ch(U'I')});  // the key list has the keys, not the keys panel
  EXPECT_FALSE(state().keys_focus);
  EXPECT_FALSE(state().incognito);
}

TEST_F(Routing, MarkMissingIsStored) {
  press(ch(U'*'));
  EXPECT_TRUE(state().mark_missing);
  EXPECT_EQ(state().status, "Marking servers without the active key (* again to hide).");
  // The setting is stored in meta as a single byte: 1 for on, 0 for off.
  EXPECT_EQ(must(store::meta_get(db(), "mark_missing")), store::Blob{'1'});
  press(ch(U'*'));
  EXPECT_FALSE(state().mark_missing);
  EXPECT_EQ(state().status, "Missing-key marks hidden.");
  EXPECT_EQ(must(store::meta_get(db(), "mark_missing")), store::Blob{'0'});

  // Without the meta table the save fails.
  ASSERT_TRUE(db().execute("DROP TABLE meta"));
  press(ch(U'*'));
  EXPECT_TRUE(state().mark_missing);  // flipped for this run all the same
  EXPECT_TRUE(state().status.starts_with("Could not save setting: ")) << state().status;
}

TEST_F(Routing, AccountKeyList) {
  press(ch(U'i'));  // a server row opens the server's information pane instead
  EXPECT_FALSE(state().key_view());
  EXPECT_TRUE(state().info());
  EXPECT_EQ(state().status, "");
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().info());

  state().cursor = 4;  // root on web1
  press(ch(U'i'));
  ASSERT_TRUE(state().key_view());
  EXPECT_EQ(state().key_view()->account, "root");
  ASSERT_EQ(state().key_view()->entries.size(), 2u);
  // KNOWN is in the keyring as alice, so the first entry is known. The second is parsed into its
  // type and comment.
  EXPECT_TRUE(state().key_view()->entries[0].known);
  EXPECT_EQ(state().key_view()->entries[1].key_type, "ssh-rsa");
  EXPECT_EQ(state().key_view()->entries[1].comment, "bob@desk");

  // a on a known key only reports it; Alt-q then acts as q and closes the list.
  press({ch(U'a'), ch(U'q', term::ALT)});
  EXPECT_EQ(state().status, "That key is already in your keyring.");
  EXPECT_FALSE(state().key_view());

  // Up at 0 and a second Down at 1 stay clamped, and x does nothing. a on the unknown key opens
  // NameKey with its comment as the name and the caret at 0.
  press(
      {ch(U'i'), code(KeyCode::Up), code(KeyCode::Down), code(KeyCode::Down), ch(U'x'), ch(U'a')});
  ASSERT_TRUE(state().key_view());
  EXPECT_EQ(state().key_view()->cursor, 1u);
  EXPECT_EQ(state().mode, Mode::NameKey);
  ASSERT_TRUE(state().adopt());
  EXPECT_EQ(state().adopt()->algo, "ssh-rsa");
  EXPECT_EQ(state().adopt()->body, "STRANGER");
  EXPECT_EQ(state().input.text(), "bob@desk");
  EXPECT_EQ(state().input.col(), 0u);

  press(code(KeyCode::Esc));  // leaves the prompt
  press(code(KeyCode::Esc));  // closes the list
  EXPECT_FALSE(state().key_view());
  EXPECT_FALSE(state().quit);
}

TEST_F(Routing, AdoptingInTheKeyListOfAnAccountWithoutKeys) {
  state().cursor = 3;  // deploy on web1, no keys
  press(ch(U'i'));
  ASSERT_TRUE(state().key_view());
  ASSERT_TRUE(state().key_view()->entries.empty());
  // With no entry under the cursor, a opens no prompt and keeps no adoption.
  press(ch(U'a'));
  EXPECT_EQ(state().status, "That key is already in your keyring.");
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().adopt());
}

TEST_F(Routing, KeyListNeedsAnAccount) {
  // lab is empty, so there is no account row.
  press(ch(U'2'));
  press(ch(U'i'));
  EXPECT_EQ(state().status, "Move to a user row to inspect its keys.");
  EXPECT_FALSE(state().key_view());
}

TEST_F(Routing, PanelsAndPanes) {
  press(ch(U's'));
  EXPECT_EQ(state().view, View::Settings);
  // The settings view swallows x, d and Down: no delete prompt opens and the cursor does not move.
  press({ch(U'x'), ch(U'd'), code(KeyCode::Down)});
  EXPECT_EQ(state().view, View::Settings);
  EXPECT_EQ(state().cursor, 0u);
  EXPECT_FALSE(state().mode);
  // q here leaves settings rather than quitting.
  press(ch(U'q'));
  EXPECT_EQ(state().view, View::Main);
  EXPECT_FALSE(state().quit);

  // An info pane is opened by hand; like settings, it swallows x and Down.
  state().question = ServerInfo{};
  press({ch(U'x'), code(KeyCode::Down)});
  EXPECT_TRUE(state().info());
  EXPECT_EQ(state().cursor, 0u);
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().info());
  EXPECT_FALSE(state().quit);

  // Each view closes with its own key: y for the heatmap, h for the homes.
  state().view = View::Heatmap;
  press(ch(U'y'));
  EXPECT_EQ(state().view, View::Main);
  state().view = View::Homes;
  press(ch(U'h'));
  EXPECT_EQ(state().view, View::Main);
}

TEST_F(Routing, KeysPanelFocus) {
  press(ch(U'k'));
  ASSERT_TRUE(state().keys_focus);
  // With the panel focused, Down moves the active key, held at 1 with two keys, not the row
  // cursor.
  press({code(KeyCode::Down), code(KeyCode::Down)});
  EXPECT_EQ(state().active_key, 1u);
  EXPECT_EQ(state().cursor, 0u);
  // q and D do nothing while the panel is focused: no quit and no delete prompt.
  press({code(KeyCode::Up), code(KeyCode::Up), ch(U'q'), ch(U'D')});
  EXPECT_EQ(state().active_key, 0u);
  EXPECT_FALSE(state().quit);
  EXPECT_FALSE(state().mode);
  // Each of k, Left and Esc gives focus back to the rows.
  for (Key back : {ch(U'k'), code(KeyCode::Left), code(KeyCode::Esc)}) {
    state().keys_focus = true;
    press(back);
    EXPECT_FALSE(state().keys_focus);
    EXPECT_FALSE(state().quit);
  }
}

TEST(ReleaseNotice, ShownOnceThenReplaced) {
  // This test uses an in-memory store and no fixture.
  auto opened = store::Store::open_file(":memory:");
  ASSERT_TRUE(opened);
  App app(std::move(*opened));
  update::UpdateNotice notice;
  // An empty notice sets no status.
  show_release_notice(app, notice);
  EXPECT_EQ(app.state.status, "");
  notice.put("0.2.0");
  show_release_notice(app, notice);
  EXPECT_EQ(app.state.status, "update 0.2.0 available — run: tarnwick --update");
  // Once another message has taken the status, the notice is not shown again.
  route_key(app, Key::character(U'*'));
  show_release_notice(app, notice);
  EXPECT_EQ(app.state.status, "Marking servers without the active key (* again to hide).");
}

}  // namespace
}  // namespace tarnwick::app
