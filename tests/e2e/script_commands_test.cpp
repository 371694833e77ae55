// `report` and `where` run as the real binary, as a script runs them: a pipe for output, the
// store only read, also while an interface holds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/queries.hpp"
#include "store/store.hpp"
#include "store/store_lock.hpp"
#include "support/script_fleet.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary home and runs the binary with an environment that points at
// it, so the store the binary finds is the one at data().
class ScriptCommands : public ::testing::Test {
 protected:
  ScriptCommands() {
    // HOME and XDG_DATA_HOME are dropped from the inherited environment, so the binary's store
    // path follows from the temporary HOME alone, as data() expects.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=")) continue;
      env_.push_back(entry);
    }
    env_.push_back("HOME=" + home_.path().string());
    // envp_ holds pointers into env_'s strings, so env_ must not change after this or those
    // pointers dangle.
    for (const std::string& entry : env_) envp_.push_back(entry.c_str());
    envp_.push_back(nullptr);
  }

  fs::path data() const { return home_.path() / ".local/share/tarnwick"; }
  fs::path database() const { return data() / "tarnwick.db"; }

  // Creates the data directory as owner-only, creates the store file and fills it with the script
  // fleet. Callers that write { seeded(); } close the store at once, so the file holds only
  // committed data.
  store::Store seeded() {
    fs::create_directories(data());
    EXPECT_EQ(chmod(data().c_str(), 0700), 0);
    auto store = store::Store::open_file(database());
    EXPECT_TRUE(store) << store.error().chain();
    testing::seed_script_fleet(*store);
    return std::move(*store);
  }

  // Runs the binary with the given arguments, empty standard input and the fixture's environment.
  // If the process cannot be run, this records a failure and returns an empty result, so the
  // test's checks still run.
  util::ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TARNWICK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    util::ProcessOptions options;
    options.envp = envp_.data();
    auto result = util::run_process(argv, "", options);
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : util::ProcessResult{};
  }

  testing::TempDir home_;
  std::vector<std::string> env_;
  std::vector<const char*> envp_;
};

// The store is closed before its bytes are read, so "before" is the committed file that the
// read-only commands must leave byte for byte.
TEST_F(ScriptCommands, JsonOfASeededStoreLeavesTheStoreAsItWas) {
  { seeded(); }
  const std::string before = testing::read_file(database());

  auto report = run({"report", "--format", "json"});
  EXPECT_EQ(report.exit_code, 0) << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.out, testing::script_fleet_report_json());

  auto where = run({"where", testing::ALICE_FINGERPRINT, "--format", "json"});
  EXPECT_EQ(where.exit_code, 0) << where.err;
  EXPECT_EQ(where.out, testing::script_fleet_where_alice_json());

  EXPECT_EQ(testing::read_file(database()), before);
  // Only the store file may remain afterwards: the commands must leave no journal or other file in
  // the data directory.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(data()))
    entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"tarnwick.db"});
}

TEST_F(ScriptCommands, ExitStatusSaysWhatWentWrong) {
  // Run before any store exists: exit status 3, nothing on standard output, and no directory
  // created under the home.
  auto missing = run({"report"});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_TRUE(missing.err.starts_with("Error: no store")) << missing.err;
  EXPECT_EQ(missing.out, "");
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));

  { seeded(); }
  // Usage errors exit with status 2 and one exact message line; the last case checks that a valid
  // csv request exits 0 with nothing on standard error.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"report", "--format", "xml"}, 2, "Error: unknown format xml (text, json or csv)\n"},
      {{"report", "--tab", "nope"}, 2, "Error: unknown tab nope\n"},
      {{"where", "nobody"}, 2, "Error: unknown key nobody\n"},
      {{"where"}, 2, "Error: where needs a key\n"},
      {{"report", "--tab", "db", "--format", "csv"}, 0, ""},
  };
  for (const Case& c : cases) {
    auto result = run(c.args);
    // The expected message is streamed, so a failing status names its case.
    EXPECT_EQ(result.exit_code, c.status) << c.err;
    EXPECT_EQ(result.err, c.err);
  }

  // An older store is not migrated behind an interface's back: it is refused, untouched.
  {
    // Sets the schema version straight to 7, then closes the connection, so the binary meets an
    // older store on disk.
    auto store = store::Store::open_file(database());
    ASSERT_TRUE(store) << store.error().chain();
    ASSERT_TRUE(store->execute("PRAGMA user_version = 7;"));
  }
  const std::string before = testing::read_file(database());
  auto older = run({"where", "alice"});
  EXPECT_EQ(older.exit_code, 3);
  EXPECT_NE(older.err.find("schema version 7"), std::string::npos) << older.err;
  EXPECT_EQ(older.out, "");
  EXPECT_EQ(testing::read_file(database()), before);
}

// An interface holds its shared lock and may be in the middle of a write: the report waits
// for nothing and shows what was committed.
TEST_F(ScriptCommands, RunsWhileAnotherConnectionHoldsTheStore) {
  // The store stays open, a shared lock is held and an insert is left uncommitted, which is how
  // the interface can hold the store.
  store::Store store = seeded();
  auto lock = store::StoreLock::shared(data());
  ASSERT_TRUE(lock) << lock.error().chain();
  auto writing = store::Transaction::begin(store);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(
      store.execute("INSERT INTO tabs (ordinal, name, ssh_user) VALUES (9, 'new', 'root')"));

  // The uncommitted tab must not appear: the report equals the seeded report, and it returns
  // without waiting for the transaction.
  auto report = run({"report", "--format", "json"});
  EXPECT_EQ(report.exit_code, 0) << report.err;
  EXPECT_EQ(report.out, testing::script_fleet_report_json());

  ASSERT_TRUE(writing->commit());
  // After the commit, a new run sees the tab "new".
  auto after = run({"report", "--tab", "new"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, "new: no servers\n");
}

}  // namespace
}  // namespace tarnwick
