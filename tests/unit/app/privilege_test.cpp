#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/jobs/endpoint.hpp"
#include "store/queries.hpp"
#include "support/temp_dir.hpp"
#include "vault/crypto.hpp"

namespace tarnwick::app {
namespace {

vault::MasterKey key_of(unsigned char fill) {
  vault::MasterKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<unsigned char>(fill + i);
  return key;
}

class ResolvePrivilege : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open_file(dir_ / "tarnwick.db");
    ASSERT_TRUE(opened) << opened.error().chain();
    store_.emplace(std::move(*opened));
    auto tab = store::create_tab(*store_, "prod");
    ASSERT_TRUE(tab);
    tab_ = *tab;
    auto server = store::insert_server(*store_, tab_, "web1", "10.0.0.5");
    ASSERT_TRUE(server);
    server_ = *server;
  }

  store::Blob seal(std::string_view text, const vault::MasterKey& key) {
    auto cell = vault::seal_secret(key, text);
    EXPECT_TRUE(cell);
    return *cell;
  }

  util::Result<executor::Privilege> resolve(bool tab_sudo, std::string_view user,
                                            const vault::MasterKey* key) {
    return resolve_privilege(tab_sudo, user, *store_, key, server_);
  }

  testing::TempDir dir_;
  std::optional<store::Store> store_;
  std::int64_t tab_ = 0;
  std::int64_t server_ = 0;
  vault::MasterKey key_ = key_of(7);
};

TEST_F(ResolvePrivilege, NoSudoWithoutTabSudoOrForRoot) {
  ASSERT_TRUE(store::set_server_sudo_password(*store_, server_, seal("pw", key_)));
  for (const auto& [tab_sudo, user] :
       {std::pair{false, "deploy"}, std::pair{true, "root"}, std::pair{false, "root"}}) {
    // Needs no key and carries no password, even when one is stored.
    const auto privilege = resolve(tab_sudo, user, nullptr);
    ASSERT_TRUE(privilege) << user;
    EXPECT_FALSE(privilege->use_sudo);
    EXPECT_FALSE(privilege->sudo_password);
  }
  // Only the exact name "root" runs without sudo.
  const auto other = resolve(true, "Root", &key_);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->use_sudo);
  ASSERT_TRUE(other->sudo_password);
  EXPECT_EQ(other->sudo_password->view(), "pw");
}

TEST_F(ResolvePrivilege, ServerPasswordElseTabPassword) {
  ASSERT_TRUE(store::set_tab_sudo_password(*store_, tab_, seal("tab-pw", key_)));
  auto privilege = resolve(true, "deploy", &key_);
  ASSERT_TRUE(privilege);
  EXPECT_TRUE(privilege->use_sudo);
  ASSERT_TRUE(privilege->sudo_password);
  EXPECT_EQ(privilege->sudo_password->view(), "tab-pw");

  ASSERT_TRUE(store::set_server_sudo_password(*store_, server_, seal("server-pw", key_)));
  privilege = resolve(true, "deploy", &key_);
  ASSERT_TRUE(privilege && privilege->sudo_password);
  EXPECT_EQ(privilege->sudo_password->view(), "server-pw");
}

TEST_F(ResolvePrivilege, SkippedWithoutAnOpenablePasswordSayingWhy) {
  const auto refusal = [&](const vault::MasterKey* key) {
    const auto privilege = resolve(true, "deploy", key);
    return privilege ? std::string("resolved") : privilege.error().chain();
  };
  EXPECT_EQ(refusal(&key_), "no sudo password is stored");
  ASSERT_TRUE(store::set_server_sudo_password(*store_, server_, seal("pw", key_)));
  EXPECT_EQ(refusal(nullptr), "the vault is locked");
  // Sealed under another key, not UTF-8, a damaged cell: the vault's own reason follows.
  const vault::MasterKey other = key_of(99);
  EXPECT_THAT(refusal(&other), ::testing::StartsWith("cannot open the sudo password: "));
  ASSERT_TRUE(store::set_server_sudo_password(*store_, server_, seal("\xff\xfe", key_)));
  EXPECT_THAT(refusal(&key_), ::testing::StartsWith("cannot open the sudo password: "));
  ASSERT_TRUE(store::set_server_sudo_password(*store_, server_, store::Blob{1, 2, 3}));
  EXPECT_THAT(refusal(&key_), ::testing::StartsWith("cannot open the sudo password: "));
}

}  // namespace
}  // namespace tarnwick::app
