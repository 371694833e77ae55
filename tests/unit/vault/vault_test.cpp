/*
 * Tests the master password lifecycle on a store file. Setting a password writes a salt and a
 * sealed verifier to the meta table; unlocking must open the verifier to exactly the verification
 * text, and failures report fixed messages. It also checks how a server's sudo password falls back
 * to its tab's, that opening errors reach the caller, and which stored cells, deleted rows
 * included, a key cannot open.
 */
#include "vault/vault.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/queries.hpp"
#include "support/store_reads.hpp"
#include "unit/vault/store_fixture.hpp"

namespace tarnwick::vault {
namespace {

std::vector<unsigned char> key_bytes(const MasterKey& key) {
  return {key.data(), key.data() + KEY_BYTES};
}

// Every key byte equals fill, giving distinct fixed keys for distinct values.
MasterKey fixed_key(unsigned char fill) {
  MasterKey key;
  std::fill(key.data(), key.data() + KEY_BYTES, fill);
  return key;
}

// A failed seal fails the test and gives an empty blob.
store::Blob must_seal(const MasterKey& key, std::string_view text) {
  auto cell = seal_secret(key, text);
  EXPECT_TRUE(cell);
  return cell ? *cell : store::Blob{};
}

// Reports a read error and a missing row with separate messages before returning the value, or an
// empty blob.
store::Blob meta(store::Store& store, std::string_view key) {
  auto value = store::meta_get(store, key);
  EXPECT_TRUE(value) << value.error().chain();
  EXPECT_TRUE(value && value->has_value()) << key << " missing";
  return value && value->has_value() ? **value : store::Blob{};
}

std::string error_of(const util::Result<MasterKey>& result) {
  return result ? "succeeded" : result.error().chain();
}

using MasterPassword = testing::StoreFile;

TEST_F(MasterPassword, SetThenUnlockWithTheRightPasswordOnly) {
  auto none = tarnwick::testing::has_master_password(store());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(error_of(unlock_vault(store(), "anything")), "no master password is set");

  auto key = set_master_password(store(), "correct horse");
  ASSERT_TRUE(key) << key.error().chain();
  auto set = tarnwick::testing::has_master_password(store());
  ASSERT_TRUE(set);
  EXPECT_TRUE(*set);
  EXPECT_EQ(meta(store(), "kdf_salt").size(), SALT_BYTES);
  // The verifier is the sealed 17-byte verification text: a 24-byte nonce, 17 bytes of ciphertext
  // and a 16-byte tag make 57.
  EXPECT_EQ(meta(store(), "verifier").size(), 57u);

  auto unlocked = unlock_vault(store(), "correct horse");
  ASSERT_TRUE(unlocked) << unlocked.error().chain();
  EXPECT_EQ(key_bytes(*unlocked), key_bytes(*key));
  // A trailing space changes the derived key, so the verifier no longer opens.
  EXPECT_EQ(error_of(unlock_vault(store(), "correct horse ")), "wrong master password");
}

TEST_F(MasterPassword, EmptyPasswordIsDerivedLikeAnyOther) {
  struct Case {
    std::string_view set;
    std::string_view typed;
    bool unlocks;
  };
  // Each case sets the password anew on the same store, replacing the previous salt and verifier.
  // An empty password is derived like any other, and only an empty typed password matches it.
  const Case cases[] = {{"", "", true}, {"", " ", false}, {"secret", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("set '" + std::string(c.set) + "', typed '" + std::string(c.typed) + "'");
    ASSERT_TRUE(set_master_password(store(), c.set));
    auto unlocked = unlock_vault(store(), c.typed);
    EXPECT_EQ(unlocked.has_value(), c.unlocks) << error_of(unlocked);
    if (!c.unlocks) {
      EXPECT_EQ(error_of(unlocked), "wrong master password");
    }
  }
}

TEST_F(MasterPassword, VerifierMustOpenToExactlyTheVerificationText) {
  auto key = set_master_password(store(), "pw");
  ASSERT_TRUE(key);
  const std::string text(VERIFICATION_TEXT);
  store::Blob garbage(57, 0x42);
  // The cases are a wrong 17-byte text, one byte too long, one byte short, the right text under
  // another key, 57 bytes of garbage the size of a real verifier, and a 10-byte blob too short for
  // a nonce. Each must be reported only as a wrong password, never as a cell error.
  const store::Blob bad_verifiers[] = {
      must_seal(*key, "another 17 bytes!"),
      must_seal(*key, text + "!"),
      must_seal(*key, text.substr(0, 16)),
      must_seal(fixed_key(9), text),
      garbage,
      store::Blob(10, 0x42),
  };
  for (std::size_t i = 0; i < std::size(bad_verifiers); ++i) {
    ASSERT_TRUE(store::meta_upsert(store(), "verifier", bad_verifiers[i]));
    EXPECT_EQ(error_of(unlock_vault(store(), "pw")), "wrong master password") << "case " << i;
  }
}

TEST_F(MasterPassword, MissingVerifierNeverUnlocks) {
  ASSERT_TRUE(set_master_password(store(), "pw"));
  // With the salt still present, the missing verifier gets its own message instead of being taken
  // for a wrong password.
  ASSERT_TRUE(store().execute("DELETE FROM meta WHERE key = 'verifier'"));
  EXPECT_EQ(error_of(unlock_vault(store(), "pw")), "missing verifier");
}

TEST_F(MasterPassword, FailedVerifierWriteLeavesNoSalt) {
  // The trigger aborts only the insert of the verifier row. Afterwards has_master_password still
  // reports false, so the failed set leaves nothing that counts as a password.
  ASSERT_TRUE(store().execute(
      "CREATE TRIGGER refuse_verifier BEFORE INSERT ON meta WHEN NEW.key = 'verifier' "
      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  auto key = set_master_password(store(), "pw");
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().chain().find("disk is full"), std::string::npos) << key.error().chain();
  auto has = tarnwick::testing::has_master_password(store());
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
}

using EffectivePassword = testing::StoreFile;

TEST_F(EffectivePassword, ServerOwnThenTabDefaultThenNone) {
  const MasterKey key = fixed_key(1);
  auto with_default = store::create_tab(store(), "with default");
  auto without_default = store::create_tab(store(), "without default");
  ASSERT_TRUE(with_default && without_default);
  ASSERT_TRUE(store::set_tab_sudo_password(store(), *with_default, must_seal(key, "tab-pw")));

  auto own = store::insert_server(store(), *with_default, "own", "10.0.0.1");
  auto inherits = store::insert_server(store(), *with_default, "inherits", "10.0.0.2");
  auto own_only = store::insert_server(store(), *without_default, "own-only", "10.0.0.3");
  auto neither = store::insert_server(store(), *without_default, "neither", "10.0.0.4");
  ASSERT_TRUE(own && inherits && own_only && neither);
  ASSERT_TRUE(store::set_server_sudo_password(store(), *own, must_seal(key, "own-pw")));
  ASSERT_TRUE(store::set_server_sudo_password(store(), *own_only, must_seal(key, "solo-pw")));

  struct Case {
    std::int64_t server;
    std::optional<std::string_view> password;
  };
  // The lookup order is the server's own cell, then its tab's, then no password. An id that
  // matches no server also gives no password rather than an error.
  const Case cases[] = {{*own, "own-pw"},
                        {*inherits, "tab-pw"},
                        {*own_only, "solo-pw"},
                        {*neither, std::nullopt},
                        {*neither + 100, std::nullopt}};
  for (const auto& c : cases) {
    auto password = effective_sudo_password(store(), key, c.server);
    ASSERT_TRUE(password) << password.error().chain();
    ASSERT_EQ(password->has_value(), c.password.has_value()) << "server " << c.server;
    if (c.password) {
      EXPECT_EQ((*password)->view(), *c.password);
    }
  }
}

TEST_F(EffectivePassword, OpeningErrorsReachTheCaller) {
  const MasterKey key = fixed_key(2);
  auto tab = store::create_tab(store(), "t");
  ASSERT_TRUE(tab);
  auto server = store::insert_server(store(), *tab, "s", "10.0.0.1");
  ASSERT_TRUE(server);
  struct Case {
    store::Blob cell;
    std::string_view error;
  };
  // Each error from opening the cell reaches the caller unchanged; the last case shows the
  // password must also be valid UTF-8.
  const Case cases[] = {
      {must_seal(fixed_key(3), "other key"), "wrong master password or corrupt cell"},
      {store::Blob(23, 0), "sealed cell is truncated"},
      {must_seal(key, "bad\xff utf-8"), "secret not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store::set_server_sudo_password(store(), *server, c.cell));
    auto password = effective_sudo_password(store(), key, *server);
    ASSERT_FALSE(password);
    EXPECT_EQ(password.error().chain(), c.error);
  }
}

using UnopenableCellsTest = testing::StoreFile;

// Every cell the key does not open as a password is named by its row, deleted rows included;
// absent passwords and cells that open are not.
TEST_F(UnopenableCellsTest, NamesEveryCellTheKeyDoesNotOpen) {
  const MasterKey key = fixed_key(4);
  auto fine_tab = store::create_tab(store(), "fine");
  auto bad_tab = store::create_tab(store(), "bad");
  auto bare_tab = store::create_tab(store(), "bare");
  ASSERT_TRUE(fine_tab && bad_tab && bare_tab);
  ASSERT_TRUE(store::set_tab_sudo_password(store(), *fine_tab, must_seal(key, "tab-pw")));
  ASSERT_TRUE(store::set_tab_sudo_password(store(), *bad_tab, must_seal(fixed_key(5), "x")));

  store::Blob flipped = must_seal(key, "flipped");
  // Flipping the last byte alters only the tag.
  flipped.back() ^= 0x01;
  struct Case {
    const char* name;
    std::optional<store::Blob> cell;
    bool opens;
  };
  // An absent password and an empty one both count as openable. The others fail by tag, key,
  // encoding or length and are expected in the order they were added.
  const Case cases[] = {
      {"sealed with this key", must_seal(key, "pw"), true},
      {"no password", std::nullopt, true},
      {"empty password", must_seal(key, ""), true},
      {"flipped tag", flipped, false},
      {"another key", must_seal(fixed_key(6), "pw"), false},
      {"not UTF-8", must_seal(key, "bad\xff"), false},
      {"cut short", store::Blob(30, 0), false},
  };
  std::vector<std::int64_t> expected;
  for (const Case& c : cases) {
    auto id = store::insert_server(store(), *fine_tab, c.name, "10.0.0.1");
    ASSERT_TRUE(id);
    ASSERT_TRUE(store::set_server_sudo_password(store(), *id, c.cell));
    if (!c.opens) expected.push_back(*id);
  }
  // The deleted server's cell is sealed under yet another key and must still be reported, after
  // the live ones.
  auto deleted = store::insert_server(store(), *bare_tab, "deleted", "10.0.0.9");
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(store::set_server_sudo_password(store(), *deleted, must_seal(fixed_key(7), "x")));
  ASSERT_TRUE(store::delete_server(store(), *deleted));
  expected.push_back(*deleted);

  auto found = unopenable_cells(store(), key);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(found->tabs, std::vector<std::int64_t>{*bad_tab});
  EXPECT_EQ(found->servers, expected);
  EXPECT_FALSE(found->empty());

  // With the other key it is the other way round for the tabs.
  auto other = unopenable_cells(store(), fixed_key(5));
  ASSERT_TRUE(other);
  // bad_tab opens under this key and bare_tab has no cell, so only fine_tab is listed.
  EXPECT_EQ(other->tabs, std::vector<std::int64_t>{*fine_tab});
}

TEST_F(UnopenableCellsTest, AStoreWithoutSealedPasswordsHasNone) {
  auto tab = store::create_tab(store(), "t");
  ASSERT_TRUE(tab);
  ASSERT_TRUE(store::insert_server(store(), *tab, "s", "10.0.0.1"));
  // A server with no password gives no entry, so both lists are empty.
  auto found = unopenable_cells(store(), fixed_key(1));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace tarnwick::vault
