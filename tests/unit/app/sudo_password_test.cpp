// The sudo password prompts: sealed cells in the store, and the typed text nowhere else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/queries.hpp"
#include "support/temp_dir.hpp"
#include "unit/app/prompt_fixture.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

using term::KeyCode;
using testing::ch;
using testing::code;

// The password the tests type, searched for afterwards on the screen, in the status and in the
// store's files.
constexpr std::string_view TYPED = "Zq7-sudo-secret";

// web1 gets its own user and db1 none. After load, rows sort as db1 then web1.
class SudoPassword : public testing::PromptFixture {
 protected:
  void SetUp() override {
    PromptFixture::SetUp();
    tab_ = tab("ops");
    web_ = server(tab_, "web1", "10.0.0.5");
    user(web_, "deploy");
    db_ = server(tab_, "db1", "10.0.0.9");
    load();
  }

  // Reads the cell from the store, not from the state. An unknown id records a test failure and
  // returns nullopt, the same value as a server without a cell.
  std::optional<store::Blob> server_cell(std::int64_t id) {
    auto rows = must(store::export_servers(db(), tab_));
    for (const store::ServerRow& row : rows) {
      if (row.id == id) return row.sudo_password;
    }
    ADD_FAILURE() << "no server " << id;
    return std::nullopt;
  }
  // Unlike server_cell, a missing tab is not flagged and just reads as no cell.
  std::optional<store::Blob> tab_cell() {
    for (const store::TabRow& row : must(store::export_tabs(db()))) {
      if (row.id == tab_) return row.sudo_password;
    }
    return std::nullopt;
  }

  // Dereferences the master key, so it can be used only after unlock_for_real. A cell that fails
  // to open records the error chain and yields an empty string.
  std::string opened(const store::Blob& cell) {
    auto text = vault::open_secret_text(*state().master_key, cell);
    EXPECT_TRUE(text) << text.error().chain();
    return text ? std::string(text->view()) : std::string();
  }

  // How many times the bytes occur in the files of the store's directory (the database and
  // any journal beside it).
  std::size_t occurrences_in_store_files(std::string_view needle) {
    // The search restarts at at + 1, so overlapping matches are each counted. Every entry in the
    // directory is read.
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      const std::string bytes = tarnwick::testing::read_file(entry.path());
      for (std::size_t at = bytes.find(needle); at != std::string::npos;
           at = bytes.find(needle, at + 1)) {
        ++found;
      }
    }
    return found;
  }

  std::int64_t tab_ = 0, web_ = 0, db_ = 0;
};

// Both openers refuse without the master key and leave the mode empty. The final q leaves the
// settings panel that s opened.
TEST_F(SudoPassword, OpenersNeedTheVaultAndARow) {
  state().cursor = 1;
  press(ch(U'p'));
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, NEEDS_MASTER);
  press({ch(U's'), ch(U'p')});
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, NEEDS_MASTER);
  press(ch(U'q'));

  unlock_for_real();
  state().status.clear();
  // Leftover secret input is wiped when the prompt opens.
  state().secret_input.append("left over");
  press(ch(U'p'));
  EXPECT_EQ(state().mode, Mode::ServerSudo);
  EXPECT_TRUE(state().secret_input.empty());
  esc();

  // An empty tab has no row: p does nothing.
  const auto empty = tab("empty");
  (void)empty;
  load();
  // The new tab is selected with 2. It has no row, so p opens no prompt and sets no status.
  press({ch(U'2'), ch(U'p')});
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "");
}

TEST_F(SudoPassword, ServerPasswordIsSealedAndOpensToTheTypedText) {
  unlock_for_real();
  state().cursor = 1;  // web1, which sorts after db1
  ASSERT_EQ(state().selected_server()->id, web_);
  press(ch(U'p'));
  ASSERT_EQ(state().mode, Mode::ServerSudo);
  type(U"Zq7-sudo-");
  // The pasted newline is dropped instead of submitting: the prompt stays open, and the stored
  // text later opens to TYPED without it.
  paste("sec\nret");

  // While it is typed, the screen shows only stars.
  const std::string typing = screen();
  EXPECT_EQ(typing.find(TYPED), std::string::npos);
  EXPECT_EQ(typing.find("sudo-"), std::string::npos);
  // One star per typed byte: 15 for TYPED.
  EXPECT_NE(typing.find(std::string(TYPED.size(), '*')), std::string::npos) << typing;

  enter();
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Server password saved — scanning…");
  EXPECT_TRUE(state().secret_input.empty());
  const std::optional<store::Blob> cell = server_cell(web_);
  ASSERT_TRUE(cell);
  // Sealing adds a fixed CELL_OVERHEAD to the plaintext length.
  EXPECT_EQ(cell->size(), TYPED.size() + vault::CELL_OVERHEAD);
  EXPECT_EQ(opened(*cell), TYPED);
  EXPECT_FALSE(server_cell(db_));
  EXPECT_TRUE(state().tabs.at(0).servers.at(1).has_sudo_password);

  // Nowhere else: not on the screen, not in the status, not in the store's files.
  EXPECT_EQ(screen().find(TYPED), std::string::npos);
  EXPECT_EQ(state().status.find(TYPED), std::string::npos);
  EXPECT_EQ(occurrences_in_store_files(TYPED), 0u);
  EXPECT_EQ(occurrences_in_store_files("sudo-secret"), 0u);

  // Typed again: a new cell; an empty password removes it.
  press(ch(U'p'));
  submit(U"Zq7-sudo-secret");
  const std::optional<store::Blob> again = server_cell(web_);
  ASSERT_TRUE(again);
  // The same text sealed again gives different cell bytes, which still open to the same password.
  EXPECT_NE(*again, *cell);
  EXPECT_EQ(opened(*again), TYPED);
  press(ch(U'p'));
  // Submitting empty input removes the cell and clears the loaded flag.
  enter();
  EXPECT_FALSE(server_cell(web_));
  EXPECT_FALSE(state().tabs.at(0).servers.at(1).has_sudo_password);
}

TEST_F(SudoPassword, TabDefaultPassword) {
  unlock_for_real();
  // In the settings panel, p opens the tab's default password prompt, and the view stays on
  // Settings after saving.
  press({ch(U's'), ch(U'p')});
  ASSERT_EQ(state().mode, Mode::TabSudo);
  submit(U"Zq7-sudo-secret");
  EXPECT_EQ(state().status, "Tab default password saved.");
  EXPECT_EQ(state().view, View::Settings);
  const std::optional<store::Blob> cell = tab_cell();
  ASSERT_TRUE(cell);
  EXPECT_EQ(opened(*cell), TYPED);
  EXPECT_TRUE(state().tabs.at(0).has_sudo_password);
  EXPECT_NE(screen().find("tab default sudo password: set"), std::string::npos);
  EXPECT_EQ(screen().find(TYPED), std::string::npos);
  EXPECT_EQ(occurrences_in_store_files(TYPED), 0u);

  press(ch(U'p'));
  enter();
  EXPECT_FALSE(tab_cell());
  EXPECT_NE(screen().find("tab default sudo password: not set"), std::string::npos);
}

// Esc both closes the prompt and wipes the typed bytes, and neither server gets a cell.
TEST_F(SudoPassword, EscWipesWithoutStoring) {
  unlock_for_real();
  press(ch(U'p'));
  type(U"abc");
  esc();
  EXPECT_FALSE(state().mode);
  EXPECT_TRUE(state().secret_input.empty());
  EXPECT_FALSE(server_cell(db_));
  EXPECT_FALSE(server_cell(web_));
}

TEST_F(SudoPassword, NoMasterPasswordTypedOrStoredInClear) {
  // The master password typed at the prompts stays out of the screen and the files.
  press({ch(U's'), ch(U'm')});
  type(U"Mq9-master-secret");
  EXPECT_EQ(screen().find("master-secret"), std::string::npos);
  enter();
  submit(U"Mq9-master-secret");
  ASSERT_EQ(state().status, "Master password set. Actions enabled.");
  EXPECT_EQ(screen().find("master-secret"), std::string::npos);
  EXPECT_EQ(occurrences_in_store_files("master-secret"), 0u);
}

}  // namespace
}  // namespace tarnwick::app
