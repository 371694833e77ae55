// The master password prompts: setting, changing and unlocking through typed keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/queries.hpp"
#include "unit/app/prompt_fixture.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

using term::KeyCode;
using testing::ch;
using testing::code;

constexpr std::string_view WRONG = "Wrong master password — try again (Esc quits).";
constexpr std::string_view MISMATCH = "Passwords don't match — enter the new password again.";

bool same_key(const MasterKey& a, const MasterKey& b) {
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

class MasterPassword : public testing::PromptFixture {
 protected:
  void SetUp() override {
    PromptFixture::SetUp();
    tab_ = tab("ops");
    server_ = server(tab_, "web1");
    load();
  }

  bool salt_stored() { return must(store::meta_get(db(), "kdf_salt")).has_value(); }

  // Sets the master password directly in the store and unlocks the state with it.
  void set_directly(std::string_view password) {
    auto key = vault::set_master_password(db(), password);
    ASSERT_TRUE(key) << key.error().chain();
    state().master_key.emplace(*key);
    load();
  }

  void open_new_master() {
    press({ch(U's'), ch(U'm')});
    ASSERT_EQ(state().mode, Mode::NewMaster);
  }

  std::int64_t tab_ = 0, server_ = 0;
};

TEST_F(MasterPassword, NewAndRepeatedPassword) {
  struct Case {
    std::u32string first;
    std::optional<std::u32string> second;
    std::string_view status;
    std::optional<Mode> mode;
    bool stored;
  } cases[] = {
      {U"", std::nullopt, "Master password cannot be empty.", std::nullopt, false},
      {U"alpha", U"beta", MISMATCH, Mode::NewMaster, false},
      {U"alpha", U"alpha ", MISMATCH, Mode::NewMaster, false},  // no trimming
      {U"alpha", U"", MISMATCH, Mode::NewMaster, false},
      {U"pässwörd", U"pässwörd", "Master password set. Actions enabled.", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status));
    state().mode.reset();
    state().view = View::Main;
    open_new_master();
    submit(c.first);
    if (c.second) {
      ASSERT_EQ(state().mode, Mode::RepeatMaster);
      EXPECT_TRUE(state().secret_input.empty());
      EXPECT_TRUE(state().new_password_first);
      submit(*c.second);
    }
    EXPECT_EQ(state().status, c.status);
    EXPECT_EQ(state().mode, c.mode);
    EXPECT_TRUE(state().secret_input.empty());
    EXPECT_FALSE(state().new_password_first);
    EXPECT_EQ(salt_stored(), c.stored);
    EXPECT_EQ(state().unlocked(), c.stored);
  }
  EXPECT_TRUE(state().master_password_set);
  auto key = vault::unlock_vault(db(), "pässwörd");
  ASSERT_TRUE(key) << key.error().chain();
  EXPECT_TRUE(same_key(*key, *state().master_key));
  // The reload saw the key: the server (sudo off) is active now.
  EXPECT_TRUE(state().tabs.at(0).servers.at(0).active);
}

TEST_F(MasterPassword, MismatchStartsOverWithAnEmptyPrompt) {
  open_new_master();
  submit(U"first");
  submit(U"second");
  ASSERT_EQ(state().mode, Mode::NewMaster);
  EXPECT_EQ(state().status, MISMATCH);
  submit(U"third");
  submit(U"third");
  EXPECT_EQ(state().status, "Master password set. Actions enabled.");
  EXPECT_TRUE(vault::unlock_vault(db(), "third"));
  EXPECT_FALSE(vault::unlock_vault(db(), "first"));
}

TEST_F(MasterPassword, EscDropsBothPasswords) {
  open_new_master();
  submit(U"first");
  type(U"sec");
  esc();
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
  EXPECT_TRUE(state().secret_input.empty());
  EXPECT_FALSE(state().new_password_first);
  EXPECT_FALSE(salt_stored());
}

TEST_F(MasterPassword, MOpensAFreshPrompt) {
  state().new_password_first.emplace("stale");
  state().secret_input.append("typed");
  open_new_master();
  EXPECT_FALSE(state().new_password_first);
  EXPECT_TRUE(state().secret_input.empty());
}

TEST_F(MasterPassword, MultiLinePasteIsOneLine) {
  open_new_master();
  paste("ab\r\ncd\n");
  EXPECT_EQ(state().secret_input.text(), "abcd");
  enter();
  paste("a");
  paste("b\ncd");
  enter();
  EXPECT_EQ(state().status, "Master password set. Actions enabled.");
  EXPECT_TRUE(vault::unlock_vault(db(), "abcd"));
}

TEST_F(MasterPassword, ChangeReSealsUnderTheNewPassword) {
  set_directly("old");
  auto cell = vault::seal_secret(*state().master_key, "tab-sudo");
  ASSERT_TRUE(cell);
  ASSERT_TRUE(store::set_tab_sudo_password(db(), tab_, *cell));

  open_new_master();
  submit(U"new");
  submit(U"new");
  EXPECT_EQ(state().status, "Master password changed.");
  EXPECT_FALSE(state().mode);
  EXPECT_TRUE(state().secret_input.empty());
  EXPECT_FALSE(state().new_password_first);
  EXPECT_FALSE(vault::unlock_vault(db(), "old"));
  auto key = vault::unlock_vault(db(), "new");
  ASSERT_TRUE(key);
  ASSERT_TRUE(state().master_key);
  EXPECT_TRUE(same_key(*key, *state().master_key));
  auto opened = vault::effective_sudo_password(db(), *key, server_);
  ASSERT_TRUE(opened && *opened) << (opened ? "none" : opened.error().chain());
  EXPECT_EQ((*opened)->view(), "tab-sudo");
}

TEST_F(MasterPassword, FailedChangeKeepsTheOldKey) {
  set_directly("old");
  const MasterKey old_key = *state().master_key;
  ASSERT_TRUE(store::set_server_sudo_password(db(), server_, store::Blob(50, 7)));
  open_new_master();
  submit(U"new");
  submit(U"new");
  EXPECT_EQ(state().status, "Change failed: wrong master password or corrupt cell");
  ASSERT_TRUE(state().master_key);
  EXPECT_TRUE(same_key(old_key, *state().master_key));
  EXPECT_TRUE(vault::unlock_vault(db(), "old"));
  EXPECT_TRUE(state().secret_input.empty());
  EXPECT_FALSE(state().new_password_first);
}

TEST_F(MasterPassword, UnlockRetriesUntilTheRightPassword) {
  ASSERT_TRUE(vault::set_master_password(db(), "right"));
  load();
  ASSERT_FALSE(state().tabs.at(0).servers.at(0).active);
  state().mode = Mode::Unlock;
  for (std::u32string_view wrong : {U"wrong", U"", U"Right", U"right "}) {
    submit(wrong);
    EXPECT_EQ(state().mode, Mode::Unlock);
    EXPECT_EQ(state().status, WRONG);
    EXPECT_TRUE(state().secret_input.empty());
    EXPECT_FALSE(state().unlocked());
  }
  submit(U"right");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Unlocked.");
  EXPECT_TRUE(state().unlocked());
  EXPECT_TRUE(state().secret_input.empty());
  EXPECT_TRUE(state().tabs.at(0).servers.at(0).active);
}

TEST_F(MasterPassword, UnlockWithoutVerifierNeverSucceeds) {
  ASSERT_TRUE(vault::set_master_password(db(), "right"));
  ASSERT_TRUE(db().execute("DELETE FROM meta WHERE key = 'verifier'"));
  state().mode = Mode::Unlock;
  submit(U"right");
  EXPECT_EQ(state().mode, Mode::Unlock);
  EXPECT_EQ(state().status, WRONG);
  EXPECT_FALSE(state().unlocked());
  esc();
  EXPECT_TRUE(state().quit);
}

}  // namespace
}  // namespace tarnwick::app
