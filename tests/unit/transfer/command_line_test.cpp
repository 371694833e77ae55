// --export and --import of the real binary, on a data directory of its own.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "store/queries.hpp"
#include "support.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::read_file;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_file;
using ::testing::HasSubstr;
using testing::StoreFile;

class ImportExport : public ::testing::Test {
 protected:
  ImportExport() {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=")) continue;
      entries_.push_back(entry);
    }
    entries_.push_back("HOME=" + home_.path().string());
    entries_.push_back("XDG_DATA_HOME=" + (home_.path() / "data").string());
    for (const std::string& entry : entries_) envp_.push_back(entry.c_str());
    envp_.push_back(nullptr);
  }

  util::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), TARNWICK_BINARY);
    return run_command(std::move(args));
  }
  util::ProcessResult run_command(const std::vector<std::string>& args) {
    auto result = util::run_process(args, "", {.envp = envp_.data()});
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : util::ProcessResult{};
  }

  fs::path database() const { return home_.path() / "data" / "tarnwick" / "tarnwick.db"; }

  // Puts one tab into the binary's store, deleted or not.
  // Every opening writes the schema version again, so the file's bytes are no measure here:
  // the tab names stand for the content.
  std::vector<std::string> tab_names() {
    StoreFile file(database());
    std::vector<std::string> names;
    SQLite::Statement query(file.store().db(), "SELECT name FROM tabs ORDER BY id");
    while (query.executeStep()) names.push_back(query.getColumn(0).getString());
    return names;
  }

  void add_tab(bool deleted) {
    fs::create_directories(database().parent_path());
    StoreFile file(database());
    auto tab = store::create_tab(file.store(), "default");
    ASSERT_TRUE(tab);
    if (deleted) {
      ASSERT_TRUE(store::delete_tab(file.store(), *tab));
    }
  }

  TempDir home_;
  std::vector<std::string> entries_;
  std::vector<const char*> envp_;
};

TEST_F(ImportExport, ExportThenImportIntoAnEmptyStore) {
  add_tab(false);
  const std::string path = (home_.path() / "backup.toml").string();
  auto exported = run({"--export", path});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, "exported everything to " + path + "\n");
  EXPECT_THAT(read_file(path), HasSubstr("name = \"default\""));

  fs::remove(database());
  auto imported = run({"--import", path});
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.out, "restored 1 tab(s), 0 server(s), 0 key(s) from " + path + "\n");
}

// A dangling link as the store file would have SQLite create its target outside the data
// folder, readable by everyone; the export target itself is the owner's alone.
TEST_F(ImportExport, ExportRefusesADanglingStoreLinkAndWritesPrivately) {
  fs::create_directories(database().parent_path());
  ASSERT_EQ(::chmod(database().parent_path().c_str(), 0700), 0);
  const fs::path outside = home_.path() / "elsewhere.db";
  fs::create_symlink(outside, database());
  const fs::path target = home_.path() / "backup.toml";

  const util::ProcessResult refused = run({"--export", target.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error: opening " + database().string() +
                             "\n\nCaused by:\n    it is a symbolic link to " + outside.string() +
                             ", which does not exist\n");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(target));

  fs::remove(database());
  const mode_t old_mask = ::umask(0);
  const util::ProcessResult exported = run({"--export", target.string()});
  ::umask(old_mask);
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(testing::mode_of(target), 0600u);
}

// A data folder others may write is refused by both options before its store is opened.
TEST_F(ImportExport, ADataFolderOthersMayWriteIsRefused) {
  add_tab(false);
  const fs::path dir = database().parent_path();
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const fs::path file = home_.path() / "backup.toml";
  write_file(file, "format = 1\n");
  const std::string refusal =
      "Error: the data folder " + dir.string() + " is writable by others: run chmod 700 " +
      dir.string() + "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--export", file.string()},
        std::vector<std::string>{"--import", file.string(), "--replace"}}) {
    const util::ProcessResult refused = run(args);
    EXPECT_EQ(refused.exit_code, 1) << args[0];
    EXPECT_EQ(refused.err, refusal) << args[0];
  }
  EXPECT_EQ(read_file(file), "format = 1\n");
  EXPECT_EQ(tab_names(), std::vector<std::string>{"default"});
}

TEST_F(ImportExport, RefusesAStoreWithDataBeforeReadingTheFile) {
  add_tab(/*deleted=*/true);  // a deleted tab still counts
  const std::string missing = (home_.path() / "no-such-file.toml").string();
  auto refused = run({"--import", missing});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: tarnwick already has data; add --replace to overwrite all of it\n");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(tab_names(), std::vector<std::string>{"default"});

  // --replace lets it go on to the file, whose absence is then the error.
  auto replaced = run({"--import", missing, "--replace"});
  EXPECT_EQ(replaced.exit_code, 1);
  EXPECT_THAT(replaced.err, HasSubstr("Error: reading " + missing));
  EXPECT_THAT(replaced.err, HasSubstr("No such file or directory"));
}

TEST_F(ImportExport, ReplaceOverwritesAndBadFilesChangeNothing) {
  add_tab(false);
  const fs::path file = home_.path() / "other.toml";
  write_file(file,
             "format = 1\nexported_at = \"then\"\nmark_missing = true\nkeyring = []\n"
             "[[tabs]]\nname = \"a\"\nssh_user = \"root\"\nsudo = false\nservers = []\n"
             "[[tabs]]\nname = \"b\"\nssh_user = \"root\"\nsudo = true\n"
             "sudo_password = \"0g\"\nservers = []\n");
  auto bad = run({"--import", file.string(), "--replace"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, HasSubstr("Error: bad hex"));
  EXPECT_EQ(tab_names(), std::vector<std::string>{"default"});

  write_file(file,
             "format = 1\nexported_at = \"then\"\nmark_missing = true\nkeyring = []\n"
             "[[tabs]]\nname = \"a\"\nssh_user = \"root\"\nsudo = false\nservers = []\n");
  auto good = run({"--import", file.string(), "--replace", "ignored"});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_EQ(good.out, "restored 1 tab(s), 0 server(s), 0 key(s) from " + file.string() + "\n");
  EXPECT_EQ(tab_names(), std::vector<std::string>{"a"});
}

TEST_F(ImportExport, ExportRefusesADeviceAndLeavesItAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private /dev needs root";
  // A mount namespace of its own with a /dev of its own: the machine's devices are never at
  // stake, whatever the program does. Some machines put more into that /dev (shm), so only
  // what could be ours is listed.
  const std::string script =
      "mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 || exit 99\n"
      "\"$0\" --export /dev/null\n"
      "echo \"status=$?\"\n"
      "stat -c %F /dev/null\n"
      "ls -A /dev | grep null\n";
  const util::ProcessResult result = run_command(
      {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, TARNWICK_BINARY});
  ASSERT_NE(result.exit_code, 99) << result.err;
  EXPECT_EQ(result.out, "status=1\ncharacter special file\nnull\n");
  EXPECT_EQ(result.err, "Error: writing /dev/null\n\nCaused by:\n    not a regular file\n");
}

}  // namespace
}  // namespace tarnwick::transfer
