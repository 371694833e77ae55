/*
 * Tests open_store_read_only with HOME inside a TempDir and XDG_DATA_HOME unset: it creates
 * neither folder nor database, reads a current store but refuses writes, leaves an older schema
 * unmigrated, and refuses a folder others may write. The fixture relies on member order, since
 * tmp_ must exist before home_ reads its path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "store/queries.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::store {
namespace {

namespace fs = std::filesystem;
using test_support::make_old_file;
using test_support::open_raw;
using test_support::user_version;
using testing::ScopedEnv;
using testing::TempDir;

class ReadOnlyStoreTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv home_{"HOME", tmp_.path().string()};
  ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
  fs::path dir() const { return tmp_.path() / ".local/share/tarnwick"; }
};

TEST_F(ReadOnlyStoreTest, AMissingStoreIsNotCreated) {
  auto store = open_store_read_only();
  ASSERT_FALSE(store);
  // The read-only open fails first with no folder, then with an empty private folder, and neither
  // attempt creates anything.
  EXPECT_NE(store.error().chain().find("no store"), std::string::npos) << store.error().chain();
  EXPECT_FALSE(fs::exists(tmp_.path() / ".local"));

  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms::owner_all);
  store = open_store_read_only();
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().chain().find("tarnwick.db does not exist"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir() / "tarnwick.db"));
}

TEST_F(ReadOnlyStoreTest, ReadsAStoreAndRefusesToWrite) {
  {
    auto store = open_store();
    ASSERT_TRUE(store) << store.error().chain();
    ASSERT_TRUE(create_tab(*store, "web"));
  }
  auto store = open_store_read_only();
  ASSERT_TRUE(store) << store.error().chain();
  auto tabs = load_tabs(*store);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ((*tabs)[0].name, "web");
  // The same read-only connection that loaded the tabs refuses create_tab.
  EXPECT_FALSE(create_tab(*store, "more"));
}

// An older file is neither migrated nor read: its version stays, and the error says what to do.
TEST_F(ReadOnlyStoreTest, AnOlderStoreIsRefusedUntouched) {
  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms::owner_all);
  // make_old_file builds a schema-version-5 file, and the raw user_version afterwards shows it was
  // not migrated.
  make_old_file(dir() / "tarnwick.db", 5, 5);
  auto store = open_store_read_only();
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().chain().find("schema version 5"), std::string::npos)
      << store.error().chain();
  auto raw = open_raw(dir() / "tarnwick.db");
  EXPECT_EQ(user_version(raw), 5);
}

TEST_F(ReadOnlyStoreTest, AFolderOthersMayWriteIsRefused) {
  { ASSERT_TRUE(open_store()); }
  ASSERT_EQ(chmod(dir().c_str(), 0777), 0);
  auto store = open_store_read_only();
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().chain().find("writable by others"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::store
