/*
 * Tests how the store finds its data folder from HOME, XDG_DATA_HOME or the user database, creates
 * it, and refuses folders, links and files it must not use. Each test sets the environment with
 * ScopedEnv inside a TempDir. It then calls open_store, Store::open_file or make_private and
 * checks either the result or the exact error chain, which shows no files were left behind.
 * Helpers read permission bits, list folder entries, and run a body without root's reach by
 * forking and dropping to another user when root. The last tests cover read-only folders, a file
 * replaced under an open store, and how MappedReads sets mmap_size around a load.
 */
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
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

// Looks up the real uid in the user database and returns an empty path when there is no entry,
// which callers assert against.
fs::path passwd_home() {
  passwd* entry = getpwuid(getuid());
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

// Keeps only the permission bits, so a directory's mode compares directly with 0700 without its
// file-type bits; a failed stat is reported with the path and yields whatever the zeroed struct
// holds.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs body as a user without any right on files it does not own (root reads and writes
// everything): as the unprivileged user "nobody" when we are root, in this process otherwise.
// Its exit code.
int as_plain_user(const std::function<int()>& body) {
  // Not root: permission bits already bind this process, so the body runs in place.
  if (geteuid() != 0) return body();
  const pid_t pid = fork();
  // -1 covers both a failed fork and a child that did not exit normally, so it cannot be mistaken
  // for a body result in 0 to 255.
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups are dropped before the uid, since after setresuid the process could no longer change
    // them; exit code 98 separates a failed drop from the body's own codes.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(98);
    }
    // _exit ends the forked copy without running the inherited atexit handlers or flushing the
    // parent's stdio buffers; only the low 8 bits of the body's result reach the parent.
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  // directory_iterator never yields "." or ".." and gives no order, so callers compare only
  // against an empty or single-name list.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// One environment setup: nullopt unsets HOME or XDG_DATA_HOME, while an empty string sets it to
// empty.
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
  // With HOME unset or empty the expectation falls back to the user database; the assert stops a
  // missing entry from being compared as an empty path.
  const fs::path expected_home = c.expected_home.empty() ? passwd_home() : c.expected_home;
  ASSERT_FALSE(expected_home.empty());

  auto resolved_home = home_dir();
  ASSERT_TRUE(resolved_home) << resolved_home.error().chain();
  EXPECT_EQ(*resolved_home, expected_home);

  auto resolved_data = data_dir();
  ASSERT_TRUE(resolved_data) << resolved_data.error().chain();
#ifdef __APPLE__
  // On macOS every case expects the same folder under the home's Library/Application Support, so
  // XDG_DATA_HOME plays no part there.
  EXPECT_EQ(*resolved_data, expected_home / "Library/Application Support/qv.nolo.tarnwick");
#else
  // An absolute expected_data, as in the xdg case, is compared as is; otherwise it is joined to
  // the home, so "home" expects /srv/op/.local/share/tarnwick.
  EXPECT_EQ(*resolved_data,
            c.expected_data.is_absolute() ? c.expected_data : expected_home / c.expected_data);
#endif
}

// A relative or empty XDG_DATA_HOME falls back to HOME, and an unset or empty HOME falls back to
// the user database (expected_home left empty); each label names its test instance.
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
  // XDG_DATA_HOME is unset for every test in this fixture, so the HOME-based path applies unless a
  // test sets it again.
  ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(OpenStoreTest, CreatesMissingParentsAndKeepsDataAcrossOpens) {
  // Three levels that do not exist yet show that open_store creates every missing parent.
  const fs::path home = tmp_.path() / "not" / "yet" / "home";
  ScopedEnv env("HOME", home.string());
  const fs::path dir = home / ".local/share/tarnwick";
  {
    // Umask 027 is in force only for the open, so parents come out 0750, while the store's own
    // folder and file get 0700 and 0600 regardless; the old mask is restored before any assert can
    // return early.
    const mode_t old_mask = umask(027);
    auto store = open_store();
    umask(old_mask);
    ASSERT_TRUE(store) << store.error().chain();
    ASSERT_TRUE(fs::is_regular_file(dir / "tarnwick.db"));
    ASSERT_TRUE(create_tab(*store, "default"));
  }
  // The data folder and the database are the owner's alone; the parents follow the umask.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "tarnwick.db"), 0600u);
  // The parent is .local/share, created under the umask rather than made private.
  EXPECT_EQ(mode_of(dir.parent_path()), 0750u);

  auto again = open_store();
  ASSERT_TRUE(again) << again.error().chain();
  auto tabs = load_tabs(*again);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ((*tabs)[0].name, "default");
  // Even with a second store open, the folder holds nothing but the database file.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"tarnwick.db"});
}

TEST_F(OpenStoreTest, UsesAbsoluteXdgDataHome) {
  ScopedEnv env("HOME", (tmp_.path() / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp_.path() / "xdg").string());
  auto store = open_store();
  ASSERT_TRUE(store) << store.error().chain();
  auto db = open_raw(tmp_.path() / "xdg/tarnwick/tarnwick.db");
  EXPECT_EQ(user_version(db), 8);
  // The store lands under XDG_DATA_HOME/tarnwick, and the HOME folder is never created.
  EXPECT_FALSE(fs::exists(tmp_.path() / "home"));
}

// HOME names a regular file, so creating .local below it fails with ENOTDIR; the error names the
// full data folder path, and the file keeps its contents.
TEST_F(OpenStoreTest, DirectoryThatCannotBeCreatedIsNamedWithTheSystemError) {
  const fs::path blocker = tmp_.path() / "plain-file";
  write_file(blocker, "not a directory");
  ScopedEnv env("HOME", blocker.string());
  auto store = open_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().chain(),
            "creating " + (blocker / ".local" / "share" / "tarnwick").string() + ": " +
                std::generic_category().message(ENOTDIR));
  EXPECT_EQ(read_file(blocker), "not a directory");
}

// open_file does not create parent folders: the error wraps SQLite's message under "opening
// <path>", and the missing folder stays missing.
TEST_F(OpenStoreTest, FileThatCannotBeOpenedNamesItsPath) {
  const fs::path file = tmp_.path() / "missing" / "tarnwick.db";
  auto store = Store::open_file(file);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "opening " + file.string());
  ASSERT_NE(store.error().cause(), nullptr);
  EXPECT_EQ(store.error().cause()->message(), "unable to open database file");
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

// mode is applied with chmod, other_owner hands the folder to a uid with no account, and refused
// is the expected outcome.
struct FolderCase {
  const char* label;
  unsigned mode;
  bool other_owner;
  bool refused;
};

class DataFolderSafety : public ::testing::TestWithParam<FolderCase> {};

// Whoever may write the data folder may replace the store in it: such a folder is refused
// before anything in it is opened, with what to do about it.
TEST_P(DataFolderSafety, OnlyAFolderOfYourOwnThatOnlyYouWriteIsUsed) {
  const FolderCase& c = GetParam();
  // Only root can chown to another uid, so the other_* cases skip for plain users.
  if (c.other_owner && geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const fs::path dir = tmp.path() / ".local/share/tarnwick";
  fs::create_directories(dir);
  constexpr uid_t UNUSED_UID = 4242;
  // Asserting that the uid has no user database entry keeps the test from giving the folder to a
  // real account.
  ASSERT_EQ(getpwuid(UNUSED_UID), nullptr);
  if (c.other_owner) {
    ASSERT_EQ(chown(dir.c_str(), UNUSED_UID, UNUSED_UID), 0);
  }
  // chmod runs after chown and in every case, so the folder has exactly c.mode whatever the umask
  // gave it.
  ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);

  auto store = open_store();
  if (!c.refused) {
    ASSERT_TRUE(store) << store.error().chain();
    return;
  }
  ASSERT_FALSE(store);
  // Ownership is reported ahead of the mode, so both other_* cases expect the owner message; any
  // group or others write bit refuses, so 0770 and 0702 fail while 0755 passes.
  const std::string expected =
      c.other_owner ? "the data folder " + dir.string() + " is owned by uid 4242, not you (uid " +
                          std::to_string(geteuid()) + ")"
                    : "the data folder " + dir.string() + " is writable by others: run chmod 700 " +
                          dir.string();
  EXPECT_EQ(store.error().chain(), expected);
  // An empty folder and an unchanged mode show the refusal comes before creating the database or
  // tightening the folder.
  EXPECT_TRUE(entries(dir).empty()) << "nothing is created in it";
  EXPECT_EQ(mode_of(dir), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Store, DataFolderSafety,
    ::testing::Values(FolderCase{"own_0700", 0700, false, false},
                      FolderCase{"own_0755", 0755, false, false},
                      FolderCase{"own_0770", 0770, false, true},
                      FolderCase{"own_0777", 0777, false, true},
                      FolderCase{"own_0702", 0702, false, true},
                      FolderCase{"other_0700", 0700, true, true},
                      FolderCase{"other_0777", 0777, true, true}),
    [](const auto& test) { return std::string(test.param.label); });

// SQLite would create the link's target, outside the data folder and readable by everyone.
TEST_F(OpenStoreTest, ADanglingLinkAsTheStoreFileIsRefused) {
  ScopedEnv env("HOME", tmp_.path().string());
  const fs::path dir = tmp_.path() / ".local/share/tarnwick";
  fs::create_directories(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  const fs::path outside = tmp_.path() / "elsewhere" / "stolen.db";
  fs::create_directories(outside.parent_path());
  // The link's target sits in an existing folder but does not exist itself, which is the dangling
  // case.
  fs::create_symlink(outside, dir / "tarnwick.db");

  auto store = open_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().chain(), "opening " + (dir / "tarnwick.db").string() +
                                       ": it is a symbolic link to " + outside.string() +
                                       ", which does not exist");
  // symlink_status does not follow links, so this proves that nothing at all was created at the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  EXPECT_TRUE(fs::is_symlink(dir / "tarnwick.db"));

  // A link to a store that is there is followed as before.
  ASSERT_TRUE(Store::open_file(outside));
  // Once open_file has created the target, the same link opens without error.
  auto linked = open_store();
  ASSERT_TRUE(linked) << linked.error().chain();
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
  // The foreign content is in place before the open, so open_store meets an existing file that is
  // not a database.
  write_file(dir / "tarnwick.db", GetParam().bytes);

  auto store = open_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().chain(),
            "opening " + (dir / "tarnwick.db").string() + ": file is not a database");
  // Byte-for-byte equality plus a single folder entry show the refusal neither rewrote the file
  // nor left a journal beside it.
  EXPECT_EQ(read_file(dir / "tarnwick.db"), GetParam().bytes);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"tarnwick.db"});
}

std::string binary_bytes() {
  // Fixed content built from the index, so the binary case is the same on every run and a failure
  // repeats.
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

TEST_F(OpenStoreTest, AnOpenFolderAndDatabaseAreMadePrivate) {
  const fs::path dir = tmp_.path() / "data";
  ASSERT_TRUE(fs::create_directory(dir));
  ASSERT_TRUE(Store::open_file(dir / "tarnwick.db"));
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "tarnwick.db").c_str(), 0644), 0);

  // Reports each mode it changed; a field stays empty when that item needed no change, and any()
  // is false when neither did.
  auto tightened = make_private(dir);
  ASSERT_TRUE(tightened) << tightened.error().chain();
  EXPECT_EQ(tightened->directory_was, 0755u);
  EXPECT_EQ(tightened->database_was, 0644u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "tarnwick.db"), 0600u);

  // Already private: nothing to do, nothing to tell.
  auto again = make_private(dir);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->any());

  // Only the others' bits go: a read-only database stays read-only.
  ASSERT_EQ(chmod((dir / "tarnwick.db").c_str(), 0440), 0);
  auto read_only = make_private(dir);
  ASSERT_TRUE(read_only);
  // The folder was already 0700, so nothing is recorded for it; 0440 becomes 0400 because only the
  // group and others bits are cleared, without adding the owner's write bit.
  EXPECT_FALSE(read_only->directory_was);
  EXPECT_EQ(read_only->database_was, 0440u);
  EXPECT_EQ(mode_of(dir / "tarnwick.db"), 0400u);

  // Without a database file only the folder counts.
  const fs::path empty = tmp_.path() / "empty";
  ASSERT_TRUE(fs::create_directory(empty));
  ASSERT_EQ(chmod(empty.c_str(), 0775), 0);
  auto folder_only = make_private(empty);
  ASSERT_TRUE(folder_only);
  EXPECT_EQ(folder_only->directory_was, 0775u);
  // The absent database leaves database_was empty and is not created.
  EXPECT_FALSE(folder_only->database_was);
  EXPECT_FALSE(fs::exists(empty / "tarnwick.db"));

  auto missing = make_private(tmp_.path() / "missing");
  ASSERT_TRUE(missing) << "a missing folder is nothing to tighten";
  EXPECT_FALSE(missing->any());
}

// A store at the current version is read without a single write, so it can be exported from
// a folder its user may not write to; one that needs a change fails naming its file.
TEST_F(OpenStoreTest, AStoreAtTheCurrentVersionOpensInAReadOnlyFolder) {
  const fs::path dir = tmp_.path() / "data";
  ASSERT_TRUE(fs::create_directory(dir));
  const fs::path file = dir / "tarnwick.db";
  {
    auto store = Store::open_file(file);
    ASSERT_TRUE(store) << store.error().chain();
    ASSERT_TRUE(create_tab(*store, "kept"));
  }
  // The copy gets a different user_version, so opening it needs a write that the read-only folder
  // denies.
  const fs::path old_dir = tmp_.path() / "old";
  ASSERT_TRUE(fs::create_directory(old_dir));
  const fs::path old_file = old_dir / "tarnwick.db";
  fs::copy_file(file, old_file);
  // A newer version number is written back as the current one: a write it cannot make.
  open_raw(old_file).exec("PRAGMA user_version = 9;");

  for (const fs::path& d : {dir, old_dir}) {
    // As root, chown gives both to uid 65534; otherwise it must fail and they stay ours. Either
    // way, the 0400 file and 0500 folder deny writes to the user as_plain_user runs as.
    ASSERT_EQ(chown(d.c_str(), 65534, 65534), geteuid() == 0 ? 0 : -1);
    ASSERT_EQ(chown((d / "tarnwick.db").c_str(), 65534, 65534), geteuid() == 0 ? 0 : -1);
    ASSERT_EQ(chmod((d / "tarnwick.db").c_str(), 0400), 0);
    ASSERT_EQ(chmod(d.c_str(), 0500), 0);
  }
  // The temp root is opened to 0755 so that the dropped-down user can reach both folders.
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  const std::string before = read_file(file);

  // Exit code 1 means the open failed, 2 means the load or its content was wrong.
  EXPECT_EQ(as_plain_user([&] {
              auto store = Store::open_file(file);
              if (!store) return 1;
              auto tabs = load_tabs(*store);
              return tabs && tabs->size() == 1 && (*tabs)[0].name == "kept" ? 0 : 2;
            }),
            0);
  // Here the open must fail; codes 2 to 4 separate a wrong message, a missing cause and a
  // different SQLite cause.
  EXPECT_EQ(as_plain_user([&] {
              auto store = Store::open_file(old_file);
              if (store) return 1;
              // The file is named; the cause is SQLite's.
              if (store.error().message() != "opening " + old_file.string()) return 2;
              if (store.error().cause() == nullptr) return 3;
              return store.error().cause()->message() == "attempt to write a readonly database" ? 0
                                                                                                : 4;
            }),
            0);
  // The current-version file is byte-for-byte unchanged after being read.
  EXPECT_EQ(read_file(file), before);
  // Write access is restored so that TempDir can remove the folders.
  for (const fs::path& d : {dir, old_dir}) ASSERT_EQ(chmod(d.c_str(), 0700), 0);
}

// A file removed or replaced under an open store is told, not left to SQLite's "attempt to
// write a readonly database"; a file only written to is the same file.
TEST_F(OpenStoreTest, AStoreFileRemovedOrReplacedIsTold) {
  const fs::path file = tmp_.path() / "tarnwick.db";
  const std::string lost = "The store file " + file.string() +
                           " was removed or replaced under this program; quit and restart it";
  auto store = Store::open_file(file);
  ASSERT_TRUE(store) << store.error().chain();
  ASSERT_TRUE(create_tab(*store, "kept"));
  EXPECT_TRUE(store->check_file());

  // Deleting the path under the open connection makes check_file fail.
  ASSERT_TRUE(fs::remove(file));
  auto removed = store->check_file();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().chain(), lost);

  // Another store put in its place.
  const fs::path other = tmp_.path() / "other.db";
  ASSERT_TRUE(Store::open_file(other));
  // A different file now sits at the same path, and check_file still fails with the same message,
  // so it tracks the file's identity and not just its path.
  fs::rename(other, file);
  auto replaced = store->check_file();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().chain(), lost);

  auto fresh = Store::open_file(file);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->check_file());
  Store moved = std::move(*fresh);
  EXPECT_TRUE(moved.check_file()) << "a moved store keeps its file's identity";
}

// A load maps the file while it reads. A small file stays mapped for the next load; one over
// KEPT_MAPPED is unmapped after the load, so that its pages leave the resident memory.
TEST_F(OpenStoreTest, ALoadMapsTheFileAndUnmapsOnlyALargeOne) {
  auto store = Store::open_file(tmp_.path() / "mapped.db");
  ASSERT_TRUE(store) << store.error().chain();
  // Reads mmap_size through the store's own connection, the one MappedReads changes.
  const auto map_size = [&] { return store->db().execAndGet("PRAGMA mmap_size").getInt64(); };
  EXPECT_EQ(map_size(), 0) << "nothing is mapped before a load";
  {
    const MappedReads reads(*store);
    // While the MappedReads lives, the mapping is at least KEPT_MAPPED, even for a file smaller
    // than that.
    EXPECT_GE(map_size(), static_cast<std::int64_t>(MappedReads::KEPT_MAPPED));
  }
  EXPECT_GT(map_size(), 0) << "a small file stays mapped";

  // A blob one byte over KEPT_MAPPED makes the file larger than the threshold, so the next load
  // takes the unmapping path.
  ASSERT_TRUE(store->execute("INSERT INTO meta (key, value) VALUES ('padding', zeroblob(" +
                             std::to_string(MappedReads::KEPT_MAPPED + 1) + "))"));
  {
    const MappedReads reads(*store);
    EXPECT_GT(map_size(), static_cast<std::int64_t>(MappedReads::KEPT_MAPPED));
  }
  EXPECT_EQ(map_size(), 0) << "a large file is unmapped after the load";
}

}  // namespace
}  // namespace tarnwick::store
