#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/queries.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::store {
namespace {

namespace fs = std::filesystem;
using test_support::open_raw;
using test_support::user_version;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

fs::path passwd_home() {
  passwd* entry = getpwuid(getuid());
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

struct DirCase {
  const char* label;
  std::optional<std::string> home;
  std::optional<std::string> xdg;
  fs::path expected_home;  // empty: the user database's entry
  fs::path expected_data;  // relative to the expected home, unless absolute
};

class DataDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDirTest, ResolvesHomeAndDataDirectory) {
  const auto& c = GetParam();
  ScopedEnv home("HOME", c.home);
  ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
  const fs::path expected_home = c.expected_home.empty() ? passwd_home() : c.expected_home;
  ASSERT_FALSE(expected_home.empty());

  auto resolved_home = home_dir();
  ASSERT_TRUE(resolved_home) << resolved_home.error().chain();
  EXPECT_EQ(*resolved_home, expected_home);

  auto resolved_data = data_dir();
  ASSERT_TRUE(resolved_data) << resolved_data.error().chain();
#ifdef __APPLE__
  EXPECT_EQ(*resolved_data, expected_home / "Library/Application Support/qv.nolo.tarnwick");
#else
  EXPECT_EQ(*resolved_data,
            c.expected_data.is_absolute() ? c.expected_data : expected_home / c.expected_data);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Store, DataDirTest,
    ::testing::Values(
        DirCase{"home", "/srv/op", std::nullopt, "/srv/op", ".local/share/tarnwick"},
        DirCase{"xdg", "/srv/op", "/data/xdg", "/srv/op", "/data/xdg/tarnwick"},
        DirCase{"relative_xdg_ignored", "/srv/op", "rel/xdg", "/srv/op", ".local/share/tarnwick"},
        DirCase{"empty_xdg_ignored", "/srv/op", "", "/srv/op", ".local/share/tarnwick"},
        DirCase{"no_home", std::nullopt, std::nullopt, "", ".local/share/tarnwick"},
        DirCase{"empty_home", "", std::nullopt, "", ".local/share/tarnwick"}),
    [](const auto& test) { return std::string(test.param.label); });

class OpenStoreTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(OpenStoreTest, CreatesMissingParentsAndKeepsDataAcrossOpens) {
  const fs::path home = tmp_.path() / "not" / "yet" / "home";
  ScopedEnv env("HOME", home.string());
  const fs::path dir = home / ".local/share/tarnwick";
  {
    const mode_t old_mask = umask(027);
    auto store = open_store();
    umask(old_mask);
    ASSERT_TRUE(store) << store.error().chain();
    ASSERT_TRUE(fs::is_regular_file(dir / "tarnwick.db"));
    ASSERT_TRUE(create_tab(*store, "default"));
  }
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);  // 0777 less the umask

  auto again = open_store();
  ASSERT_TRUE(again) << again.error().chain();
  auto tabs = load_tabs(*again);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ((*tabs)[0].name, "default");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"tarnwick.db"});
}

TEST_F(OpenStoreTest, UsesAbsoluteXdgDataHome) {
  ScopedEnv env("HOME", (tmp_.path() / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp_.path() / "xdg").string());
  auto store = open_store();
  ASSERT_TRUE(store) << store.error().chain();
  auto db = open_raw(tmp_.path() / "xdg/tarnwick/tarnwick.db");
  EXPECT_EQ(user_version(db), 8);
  EXPECT_FALSE(fs::exists(tmp_.path() / "home"));
}

TEST_F(OpenStoreTest, DirectoryThatCannotBeCreatedReportsTheSystemError) {
  const fs::path blocker = tmp_.path() / "plain-file";
  write_file(blocker, "not a directory");
  ScopedEnv env("HOME", blocker.string());
  auto store = open_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), std::generic_category().message(ENOTDIR));
  EXPECT_EQ(store.error().cause(), nullptr);
  EXPECT_EQ(read_file(blocker), "not a directory");
}

TEST_F(OpenStoreTest, FileThatCannotBeOpenedNamesItsPath) {
  const fs::path file = tmp_.path() / "missing" / "tarnwick.db";
  auto store = Store::open_file(file);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "opening " + file.string());
  ASSERT_NE(store.error().cause(), nullptr);
  EXPECT_EQ(store.error().cause()->message(), "unable to open database file");
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

struct ForeignFile {
  const char* label;
  std::string bytes;
};

class NotADatabase : public ::testing::TestWithParam<ForeignFile> {};

TEST_P(NotADatabase, IsRefusedAndLeftUntouched) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const fs::path dir = tmp.path() / ".local/share/tarnwick";
  fs::create_directories(dir);
  write_file(dir / "tarnwick.db", GetParam().bytes);

  auto store = open_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().chain(), "file is not a database");
  EXPECT_EQ(read_file(dir / "tarnwick.db"), GetParam().bytes);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"tarnwick.db"});
}

std::string binary_bytes() {
  std::string bytes(8192, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Store, NotADatabase,
    ::testing::Values(ForeignFile{"short_text", "hosts: web1 web2\n"},
                      ForeignFile{"long_text", std::string(20000, 'x')},
                      ForeignFile{"binary", binary_bytes()},
                      ForeignFile{"toml_export", "version = 1\n[[tabs]]\nname = \"default\"\n" +
                                                     std::string(4096, '#')}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace tarnwick::store
