// The settings panel keys, the tab lifecycle and the server's own settings.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "app/backup/backup.hpp"
#include "store/queries.hpp"
#include "ui/dialogs.hpp"
#include "ui/screen_common.hpp"
#include "unit/app/prompt_fixture.hpp"

namespace tarnwick::app {
namespace {

using term::KeyCode;
using testing::ch;
using testing::code;

// One tab with web1, which gets its own user.
class TabSettings : public testing::PromptFixture {
 protected:
  void SetUp() override {
    PromptFixture::SetUp();
    ops_ = tab("ops");
    web_ = server(ops_, "web1", "10.0.0.5");
    user(web_, "deploy");
    load();
  }

  // Reads from the store to check what was saved, independent of the loaded state. A missing id
  // records a failure and returns a default Tab.
  store::Tab stored_tab(std::int64_t id) {
    for (const store::Tab& t : must(store::load_tabs(db()))) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no tab " << id;
    return {};
  }
  std::vector<std::string> tab_names() {
    std::vector<std::string> names;
    for (const store::Tab& t : state().tabs) names.push_back(t.name);
    return names;
  }

  std::int64_t ops_ = 0, web_ = 0;
};

// The first s opens the panel and the second toggles sudo, both in the store and in the state. The
// toggle sets no status.
TEST_F(TabSettings, SudoSwitchIsStored) {
  press(ch(U's'));
  ASSERT_EQ(state().view, View::Settings);
  press(ch(U's'));
  EXPECT_TRUE(stored_tab(ops_).sudo);
  EXPECT_TRUE(state().tabs.at(0).sudo);
  EXPECT_NE(screen().find("s   sudo: on"), std::string::npos);
  press(ch(U's'));
  EXPECT_FALSE(stored_tab(ops_).sudo);
  EXPECT_EQ(state().status, "");
}

TEST_F(TabSettings, TabLoginUser) {
  press({ch(U's'), ch(U'u')});
  ASSERT_EQ(state().mode, Mode::TabUser);
  // The prompt is pre-filled with the tab's current user and the cursor at column 0. End and four
  // Backspaces clear "root" before typing.
  EXPECT_EQ(state().input.text(), "root");
  EXPECT_EQ(state().input.col(), 0u);
  press({code(KeyCode::End), code(KeyCode::Backspace), code(KeyCode::Backspace),
         code(KeyCode::Backspace), code(KeyCode::Backspace)});
  // Surrounding spaces are trimmed before the user is stored.
  submit(U"  admin ");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(stored_tab(ops_).ssh_user, "admin");
  EXPECT_EQ(state().tabs.at(0).servers.at(0).login_user, "admin");
  EXPECT_EQ(state().status, "");

  // Empty input changes nothing.
  press(ch(U'u'));
  press({code(KeyCode::End), code(KeyCode::Backspace), code(KeyCode::Backspace),
         code(KeyCode::Backspace), code(KeyCode::Backspace), code(KeyCode::Backspace)});
  // Whitespace-only input trims to empty and leaves the stored user unchanged.
  submit(U"   ");
  EXPECT_EQ(stored_tab(ops_).ssh_user, "admin");
}

TEST_F(TabSettings, CollectorGuards) {
  // c and x both require the master key before they look at servers.
  for (char32_t letter : {U'c', U'x'}) {
    state().view = View::Settings;
    press(ch(letter));
    EXPECT_FALSE(state().mode);
    EXPECT_EQ(state().status, NEEDS_MASTER);
  }
  unlock();
  const auto empty = tab("empty");
  (void)empty;
  load();
  // Inside the settings panel digits do not switch tabs.
  press(ch(U'2'));  // still in the panel: digits do nothing there
  EXPECT_EQ(state().current_tab, 0u);
  state().view = View::Main;
  // With the empty tab selected, the collector keys report that it has no servers instead of
  // opening a prompt.
  press({ch(U'2'), ch(U's')});
  for (char32_t letter : {U'c', U'x'}) {
    state().status.clear();
    press(ch(letter));
    EXPECT_FALSE(state().mode);
    EXPECT_EQ(state().status, "This tab has no servers.");
  }
  // q leaves the panel and 1 selects ops, so c opens the deploy question. n declines it, x opens
  // the clear question, and Enter counts as no.
  press({ch(U'q'), ch(U'1'), ch(U's'), ch(U'c')});
  EXPECT_EQ(state().mode, Mode::DeployCollector);
  press(ch(U'n'));
  press(ch(U'x'));
  EXPECT_EQ(state().mode, Mode::ClearSpool);
  press(code(KeyCode::Enter));  // no
  EXPECT_FALSE(state().mode);
}

TEST_F(TabSettings, BackupPromptsAndLeaving) {
  press({ch(U's'), ch(U'e')});
  ASSERT_EQ(state().mode, Mode::ExportPath);
  // The export prompt is pre-filled with today's default path and the cursor at column 0, while
  // the restore prompt starts empty.
  EXPECT_EQ(state().input.text(), default_export_path(std::time(nullptr)));
  EXPECT_EQ(state().input.col(), 0u);
  esc();
  press(ch(U'i'));
  EXPECT_EQ(state().mode, Mode::RestorePath);
  EXPECT_EQ(state().input.text(), "");
  esc();
  // Once the prompt is closed, Esc leaves the panel for the main view without quitting.
  press(code(KeyCode::Esc));
  EXPECT_EQ(state().view, View::Main);
  EXPECT_FALSE(state().quit);
}

TEST(DefaultExportPath, UsesTheLocalDate) {
  // TZ is saved here and restored at the end, so later tests keep the process's original zone.
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2025-03-09 12:00:00 UTC
  EXPECT_EQ(default_export_path(1741521600), "~/tarnwick-2025-03-09.toml");
  // The local date, not the UTC one: 23:00 UTC is already the tenth at UTC+2.
  ::setenv("TZ", "XST-2", 1);
  ::tzset();
  // "XST-2" in POSIX form is two hours east of UTC. 12:00 plus 11 hours is 23:00 UTC on the ninth,
  // which is 01:00 on the tenth local time.
  const std::string ahead = default_export_path(1741521600 + 11 * 3600);
  EXPECT_EQ(ahead, "~/tarnwick-2025-03-10.toml");
  if (old != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(TabSettings, NewTab) {
  // A deleted tab still counts for the ordinal.
  const auto gone = tab("gone");
  // ops and the deleted "gone" already hold ordinals, so "staging" is given 2, not 1.
  ASSERT_TRUE(store::delete_tab(db(), gone));
  load();
  state().cursor = 2;
  press(ch(U'n'));
  ASSERT_EQ(state().mode, Mode::NewTab);
  EXPECT_EQ(state().input.text(), "");
  // The name is trimmed. The new tab becomes current with the cursor reset from 2 to 0, and it
  // takes defaults: user root, no sudo, no password.
  submit(U" staging ");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Created tab 'staging'.");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops", "staging"}));
  EXPECT_EQ(state().current_tab, 1u);
  EXPECT_EQ(state().cursor, 0u);
  const store::Tab& created = state().tabs.at(1);
  EXPECT_EQ(created.ssh_user, "root");
  EXPECT_FALSE(created.sudo);
  EXPECT_FALSE(created.has_sudo_password);
  EXPECT_EQ(db().db().execAndGet("SELECT ordinal FROM tabs WHERE name = 'staging'").getInt(), 2);

  // An empty name does nothing.
  state().status.clear();
  press(ch(U'n'));
  submit(U"  ");
  EXPECT_EQ(tab_names().size(), 2u);
  EXPECT_EQ(state().status, "");
}

TEST_F(TabSettings, RenameTab) {
  // F2 pre-fills the current name with the cursor at column 0, so End is pressed first and "-prod"
  // is appended.
  press(code(KeyCode::F2));
  ASSERT_EQ(state().mode, Mode::RenameTab);
  EXPECT_EQ(state().input.text(), "ops");
  EXPECT_EQ(state().input.col(), 0u);
  press(code(KeyCode::End));
  submit(U"-prod");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops-prod"}));
  EXPECT_EQ(stored_tab(ops_).name, "ops-prod");

  press(code(KeyCode::F2));
  // Eight Deletes from column 0 clear "ops-prod". The empty name is then ignored and the stored
  // name stays.
  for (int i = 0; i < 8; ++i) press(code(KeyCode::Delete));
  enter();
  EXPECT_EQ(stored_tab(ops_).name, "ops-prod");
}

TEST_F(TabSettings, CreateRenameDeleteTabs) {
  press(ch(U'n'));
  submit(U"b");
  press(ch(U'n'));
  submit(U"c");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops", "b", "c"}));
  // After deleting the second of three tabs, selection goes to index 0. The tab count never drops
  // below one.
  press({ch(U'2'), ch(U'D'), ch(U'y')});  // the second of three: the first is selected
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops", "c"}));
  EXPECT_EQ(state().current_tab, 0u);
  press({ch(U'D'), ch(U'y')});  // the first: the new first is shown
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"c"}));
  EXPECT_EQ(state().current_tab, 0u);
  press({ch(U'D'), ch(U'y')});
  EXPECT_EQ(state().status, "Can't delete the last tab.");
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"c"}));
}

TEST_F(TabSettings, TheDeleteQuestionNamesTheTabAndCountsItsServers) {
  server(ops_, "web2", "10.0.0.6");
  load();
  press(ch(U'D'));
  ASSERT_EQ(state().mode, Mode::DeleteTab);
  // The count covers the tab's servers: web1 and web2 here.
  EXPECT_EQ(ui::prompt_title(state(), Mode::DeleteTab, ui::Masking(state())),
            "Delete tab 'ops' and its 2 servers? (y/n)");
  // The first n declines the deletion, the second opens the new-tab prompt, and the created tab
  // "empty" becomes current.
  press(ch(U'n'));
  press(ch(U'n'));
  submit(U"empty");
  press(ch(U'D'));
  EXPECT_EQ(ui::prompt_title(state(), Mode::DeleteTab, ui::Masking(state())),
            "Delete tab 'empty' and its 0 servers? (y/n)");
  press(ch(U'y'));
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"ops"}));
}

TEST_F(TabSettings, ServerLoginUser) {
  state().cursor = 1;  // deploy on web1
  press(ch(U'u'));
  ASSERT_EQ(state().mode, Mode::ServerUser);
  // With no own login user, the prompt starts empty rather than showing the tab's user.
  EXPECT_EQ(state().input.text(), "");  // no own user: not pre-filled with the tab's
  submit(U"admin");
  EXPECT_EQ(state().status, "Server login user saved.");
  const store::Server& web = state().tabs.at(0).servers.at(0);
  EXPECT_EQ(web.ssh_user, "admin");
  EXPECT_EQ(web.login_user, "admin");

  press(ch(U'u'));
  EXPECT_EQ(state().input.text(), "admin");
  // Five Deletes from column 0 clear "admin". Saving empty removes the server's own user, and the
  // login user falls back to the tab's "root".
  press({code(KeyCode::Delete), code(KeyCode::Delete), code(KeyCode::Delete), code(KeyCode::Delete),
         code(KeyCode::Delete)});
  state().status.clear();
  enter();
  EXPECT_EQ(state().status, "Server login user saved.");
  EXPECT_FALSE(state().tabs.at(0).servers.at(0).ssh_user);
  EXPECT_EQ(state().tabs.at(0).servers.at(0).login_user, "root");

  // Without a row, u does nothing.
  const auto empty = tab("empty");
  (void)empty;
  load();
  press({ch(U'2'), ch(U'u')});
  EXPECT_FALSE(state().mode);
}

TEST_F(TabSettings, ServerComment) {
  // The comment prompt reads and updates the open ServerInfo question as well as the loaded
  // server.
  state().question = ServerInfo{};
  state().info()->server_id = web_;
  state().info()->comment = "old";
  press(ch(U'e'));
  ASSERT_EQ(state().mode, Mode::ServerComment);
  EXPECT_EQ(state().input.text(), "old");
  press(code(KeyCode::End));
  // " box " is appended to "old". The trailing space is trimmed but the inner one is kept, giving
  // "old box".
  submit(U" box ");
  EXPECT_EQ(state().status, "Comment saved.");
  EXPECT_EQ(state().info()->comment, "old box");
  EXPECT_EQ(state().tabs.at(0).servers.at(0).comment, "old box");

  press(ch(U'e'));
  // Seven Deletes clear "old box". The empty comment removes the server's value and leaves an
  // empty string in the info.
  for (int i = 0; i < 7; ++i) press(code(KeyCode::Delete));
  enter();
  EXPECT_FALSE(state().tabs.at(0).servers.at(0).comment);
  EXPECT_EQ(state().info()->comment, "");
}

}  // namespace
}  // namespace tarnwick::app
