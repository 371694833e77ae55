// The keyring: pasted keys, the ~/.ssh import, adoption, and the keys panel keys.
#include "app/keyring/keyring.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/queries.hpp"
#include "support/temp_dir.hpp"
#include "unit/app/prompt_fixture.hpp"

namespace tarnwick::app {
namespace {

using term::KeyCode;
using testing::ch;
using testing::code;

TEST(ParsePublicKey, Fields) {
  struct Case {
    std::string_view line;
    std::optional<std::vector<std::string>> fields;  // algo, body, comment
  } cases[] = {
      {"ssh-ed25519 AAAA alice@laptop", {{"ssh-ed25519", "AAAA", "alice@laptop"}}},
      {"  ssh-rsa\tBBBB   a  b\tc  ", {{"ssh-rsa", "BBBB", "a b c"}}},
      {"ssh-ed25519 CCCC", {{"ssh-ed25519", "CCCC", ""}}},
      {"from=\"1.2.3.4\" ssh-ed25519 DDDD c", {{"ssh-ed25519", "DDDD", "c"}}},
      {"command=\"echo hi, there\",no-pty ssh-rsa EEEE a b", {{"ssh-rsa", "EEEE", "a b"}}},
      {"environment=\"A=b c\" ssh-ed25519 FFFF", {{"ssh-ed25519", "FFFF", ""}}},
      {"from=\"1.2.3.4\" ssh-ed25519", std::nullopt},
      {"ssh-ed25519", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<PublicKey> key = parse_public_key(c.line);
    ASSERT_EQ(key.has_value(), c.fields.has_value()) << c.line;
    if (!key) continue;
    EXPECT_EQ((std::vector<std::string>{key->algo, key->body, key->comment}), *c.fields) << c.line;
  }
}

class Keyring : public testing::PromptFixture {
 protected:
  void SetUp() override {
    PromptFixture::SetUp();
    ops_ = tab("ops");
    const auto web = server(ops_, "web1");
    const auto root = user(web, "root");
    authorized(root, "KNOWN", "ssh-ed25519 KNOWN alice@laptop");
    authorized(root, "STRANGER", "ssh-rsa STRANGER bob@desk");
    const auto deploy = user(web, "deploy");
    authorized(deploy, "STRANGER", "ssh-rsa STRANGER bob@desk");
    keyring_key("alice", "KNOWN");
    load();
  }

  // name -> body, in display order.
  std::vector<std::pair<std::string, std::string>> keys() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const store::KeyringKey& k : state().keyring) out.emplace_back(k.name, k.body);
    return out;
  }

  void write_ssh_file(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(home() / ".ssh");
    tarnwick::testing::write_file(home() / ".ssh" / name, content);
  }

  std::int64_t ops_ = 0;
};

TEST_F(Keyring, PastedKeys) {
  press({ch(U'k'), ch(U'a')});
  ASSERT_EQ(state().mode, Mode::PasteKeys);
  paste(
      "# team keys\r\n"
      "ssh-ed25519 NEW1 carol@home\r\n"
      "\n"
      "   # indented comment ssh-ed25519 NOPE x\n"
      "ssh-ed25519 NEW1 carol@again\n"  // same body: added once
      "ssh-rsa KNOWN other comment\n"   // body already in the keyring
      "lonely\n"                        // one word: not a key
      "ssh-ed25519 ABCDEFGHIJKLMNOP\n"  // no comment: algo and 12 body characters
      "ecdsa-sha2-nistp256 SHORT\n");
  EXPECT_EQ(state().mode, Mode::PasteKeys);
  press(ch(U'x', term::CTRL));
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Added 3 keys.");
  EXPECT_EQ(keys(), (std::vector<std::pair<std::string, std::string>>{
                        {"alice", "KNOWN"},
                        {"carol@home", "NEW1"},
                        {"ecdsa-sha2-nistp256:SHORT", "SHORT"},
                        {"ssh-ed25519:ABCDEFGHIJKL", "ABCDEFGHIJKLMNOP"},
                    }));
  const store::KeyringKey& carol = state().keyring.at(1);
  EXPECT_EQ(carol.algo, "ssh-ed25519");
  EXPECT_EQ(carol.comment, "carol@home");

  press(ch(U'a'));
  EXPECT_EQ(state().input.text(), "");  // a fresh field each time
  press(ch(U'x', term::CTRL));
  EXPECT_EQ(state().status, "Added 0 keys.");
}

TEST_F(Keyring, SshDirectoryImport) {
  write_ssh_file("id_ed25519.pub", "ssh-ed25519 EDKEY me@host\nsecond line ignored\n");
  write_ssh_file("b_copy.pub", "ssh-ed25519 EDKEY me@host\n");  // same new key: both count
  write_ssh_file("a_known.pub", "ssh-ed25519 KNOWN alice@laptop\n");
  write_ssh_file("id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  write_ssh_file("notes.pubx", "ssh-ed25519 NOTAPUB x\n");
  write_ssh_file(".pub", "ssh-ed25519 DOTFILE x\n");
  write_ssh_file("broken.pub", "justoneword\nssh-ed25519 SECOND x\n");
  write_ssh_file("binary.pub", std::string("ssh-ed25519 \xff\xfe bad\n"));
  std::filesystem::create_directories(home() / ".ssh" / "dir.pub");

  press({ch(U'k'), ch(U'i')});
  EXPECT_EQ(state().status, "Imported 2 keys from ~/.ssh; 1 already in the keyring.");
  const std::vector<std::pair<std::string, std::string>> imported{
      {"alice", "KNOWN"},
      {"b_copy.pub", "EDKEY"},
      {"id_ed25519.pub", "EDKEY"},
  };
  EXPECT_EQ(keys(), imported);
  EXPECT_EQ(state().keyring.at(2).comment, "me@host");

  // Again: everything is known now, nothing is added.
  press(ch(U'i'));
  EXPECT_EQ(state().status, "Imported 0 keys from ~/.ssh; 3 already in the keyring.");
  EXPECT_EQ(keys(), imported);
}

TEST_F(Keyring, SshDirectoryWithoutKeys) {
  press({ch(U'k'), ch(U'i')});  // no ~/.ssh at all
  EXPECT_EQ(state().status, "Imported 0 keys from ~/.ssh.");
  write_ssh_file("config", "Host *\n");
  state().status.clear();
  press(ch(U'i'));
  EXPECT_EQ(state().status, "Imported 0 keys from ~/.ssh.");
  EXPECT_EQ(keys().size(), 1u);
}

TEST_F(Keyring, RenameDeleteAndLoginKey) {
  keyring_key("zed", "ZED");
  load();
  press({ch(U'k'), code(KeyCode::Down), ch(U'r')});
  ASSERT_EQ(state().mode, Mode::RenameKey);
  EXPECT_EQ(state().input.text(), "zed");
  press(code(KeyCode::Home));
  submit(U"ops::");
  EXPECT_EQ(keys().at(0).first, "ops::zed");  // grouped keys come first
  press(ch(U'r'));
  press({code(KeyCode::End)});
  for (int i = 0; i < 8; ++i) press(code(KeyCode::Backspace));
  submit(U"  ");
  EXPECT_EQ(keys().at(0).first, "ops::zed");

  // m marks the selected key as the tab's login key, m again clears it.
  state().active_key = 0;
  press(ch(U'm'));
  EXPECT_EQ(state().status, "Marked as this tab's login key (locked cell).");
  EXPECT_EQ(state().tabs.at(0).self_key, "ZED");
  press(code(KeyCode::Down));
  press(ch(U'm'));  // another key replaces the mark
  EXPECT_EQ(state().tabs.at(0).self_key, "KNOWN");
  press(ch(U'm'));
  EXPECT_EQ(state().status, "Cleared this tab's login key.");
  EXPECT_FALSE(state().tabs.at(0).self_key);

  // Deleting the login key leaves the tab's mark as it is.
  press(ch(U'm'));
  state().status.clear();
  press(ch(U'd'));
  EXPECT_EQ(keys(), (std::vector<std::pair<std::string, std::string>>{{"ops::zed", "ZED"}}));
  EXPECT_EQ(state().tabs.at(0).self_key, "KNOWN");
  EXPECT_EQ(state().status, "");
  EXPECT_EQ(state().active_key, 0u);
  press(ch(U'd'));
  EXPECT_TRUE(keys().empty());
  for (char32_t letter : {U'd', U'r', U'm'}) {
    press(ch(letter));  // nothing selected: nothing happens
    EXPECT_FALSE(state().mode);
  }
  EXPECT_EQ(state().tabs.at(0).self_key, "KNOWN");
}

// A screenshot in incognito mode names no key: neither the pre-filled rename nor its status.
TEST_F(Keyring, IncognitoRenameShowsNoKeyName) {
  keyring_key("zed.pub", "ZED");
  load();
  state().incognito = true;
  press({ch(U'k'), code(KeyCode::Down), ch(U'r')});
  ASSERT_EQ(state().mode, Mode::RenameKey);
  ASSERT_EQ(state().input.text(), "zed.pub");
  std::string shown = screen();
  EXPECT_EQ(shown.find("zed.pub"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("alice"), std::string::npos) << shown;
  EXPECT_NE(shown.find("key-2"), std::string::npos) << shown;
  press(code(KeyCode::End));
  for (int i = 0; i < 4; ++i) press(code(KeyCode::Backspace));
  submit(U"-laptop");
  ASSERT_EQ(keys().at(1).first, "zed-laptop");
  state().status = "Renamed key to 'zed-laptop'.";
  shown = screen();
  EXPECT_EQ(shown.find("zed"), std::string::npos) << shown;
  state().incognito = false;
  EXPECT_NE(screen().find("Renamed key to 'zed-laptop'."), std::string::npos);
}

TEST_F(Keyring, AdoptionNamesTheKey) {
  state().cursor = 2;  // root on web1 (deploy sorts first)
  press(ch(U'i'));
  ASSERT_TRUE(state().key_view());
  ASSERT_EQ(state().key_view()->account, "root");
  press({code(KeyCode::Down), ch(U'a')});
  ASSERT_EQ(state().mode, Mode::NameKey);
  EXPECT_EQ(state().input.text(), "bob@desk");
  press(code(KeyCode::End));
  submit(U" (desk)");
  EXPECT_FALSE(state().mode);
  EXPECT_EQ(state().status, "Added key 'bob@desk (desk)' to the keyring.");
  EXPECT_FALSE(state().adopt());
  ASSERT_EQ(keys().size(), 2u);
  EXPECT_EQ(state().keyring.at(1).algo, "ssh-rsa");
  EXPECT_EQ(state().keyring.at(1).comment, "bob@desk");
  EXPECT_TRUE(state().key_view()->entries.at(1).known);
  press(ch(U'a'));
  EXPECT_EQ(state().status, "That key is already in your keyring.");
  EXPECT_FALSE(state().mode);
}

// Options stay on the server's line: the keyring gets the key itself, its comment the name.
TEST_F(Keyring, AdoptionOfALineWithOptions) {
  const auto db_server = server(ops_, "db1");
  authorized(user(db_server, "ci"), "OPTKEY",
             "command=\"echo hi, there\",environment=\"A=b c\" ssh-ed25519 OPTKEY ci runner");
  load();
  for (state().cursor = 0; state().cursor < state().rows.size(); ++state().cursor) {
    const store::User* selected = state().selected_user();
    if (selected != nullptr && selected->name == "ci") break;
  }
  ASSERT_NE(state().selected_user(), nullptr);
  ASSERT_EQ(state().selected_user()->name, "ci");
  press(ch(U'i'));
  ASSERT_TRUE(state().key_view());
  const model::KeyViewEntry& entry = state().key_view()->entries.at(0);
  EXPECT_EQ(entry.key_type, "ssh-ed25519");
  EXPECT_EQ(entry.body, "OPTKEY");
  EXPECT_EQ(entry.comment, "ci runner");
  EXPECT_EQ(entry.options, "command=\"echo hi, there\",environment=\"A=b c\"");
  press(ch(U'a'));
  ASSERT_EQ(state().mode, Mode::NameKey);
  EXPECT_EQ(state().input.text(), "ci runner");
  enter();
  ASSERT_EQ(keys().size(), 2u);
  const store::KeyringKey& adopted = state().keyring.at(1);
  EXPECT_EQ(adopted.algo, "ssh-ed25519");
  EXPECT_EQ(adopted.body, "OPTKEY");
  EXPECT_EQ(adopted.comment, "ci runner");
}

TEST_F(Keyring, AdoptionWithAnEmptyNameAddsNothing) {
  state().cursor = 2;
  press({ch(U'i'), code(KeyCode::Down), ch(U'a')});
  ASSERT_EQ(state().mode, Mode::NameKey);
  for (int i = 0; i < 8; ++i) press(code(KeyCode::Delete));
  enter();
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().adopt());
  EXPECT_EQ(keys().size(), 1u);
  EXPECT_FALSE(state().key_view()->entries.at(1).known);
}

}  // namespace
}  // namespace tarnwick::app
