// The command line of the real binary, without a terminal (or in a pseudo-terminal made by
// `script`, or tmux, where the interactive start is needed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/tmux.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// An environment like ours with HOME and XDG_DATA_HOME replaced (or removed when empty).
class Environment {
 public:
  // Copies this process's environment without HOME and XDG_DATA_HOME, then appends the given
  // values. An empty argument leaves that variable out of the child's environment.
  Environment(const std::string& home, const std::string& xdg_data_home) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=")) continue;
      entries_.push_back(entry);
    }
    if (!home.empty()) entries_.push_back("HOME=" + home);
    if (!xdg_data_home.empty()) entries_.push_back("XDG_DATA_HOME=" + xdg_data_home);
    // Pointers are taken only once entries_ is complete, because growing the vector could move the
    // strings and invalidate earlier c_str() results.
    for (const auto& entry : entries_) pointers_.push_back(entry.c_str());
    // The terminating null makes pointers_ usable as an exec-style envp array.
    pointers_.push_back(nullptr);
  }
  const char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

// This assumes the text holds no single quote, because none is escaped.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  // The order follows directory_iterator and is unspecified, so the caller compares listings only
  // where a single entry is expected.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class CommandLine : public ::testing::Test {
 protected:
  // Runs the binary with empty standard input. If the process cannot be started, the test fails
  // and a default ProcessResult is returned so the caller's checks still run.
  util::ProcessResult run(const std::vector<std::string>& args, const Environment& env) {
    std::vector<std::string> argv{TARNWICK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    util::ProcessOptions options;
    options.envp = env.envp();
    auto result = util::run_process(argv, "", options);
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : util::ProcessResult{};
  }

  // Runs a shell command line inside a pseudo-terminal; the binary's standard error goes to
  // err_file so that it can be read apart from the screen.
  util::ProcessResult run_in_terminal(const std::string& command, const Environment& env) {
    util::ProcessOptions options;
    options.envp = env.envp();
    // script -q silences script's own messages, and -e passes on the child's exit code. /dev/null
    // discards the typescript, so the command sees a terminal while the test reads the exit code.
    auto result =
        util::run_process({"script", "-q", "-e", "-c", command, "/dev/null"}, "", options);
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : util::ProcessResult{};
  }

  std::string binary_with_stderr_to(const fs::path& err_file) {
    // exec replaces the shell, so the exit code that script reports is the binary's own.
    return "exec " + quoted(TARNWICK_BINARY) + " 2>" + quoted(err_file.string());
  }

  // home_ is declared before env_, so the temporary HOME already exists when env_ reads its path.
  // Each test gets a fresh one.
  TempDir home_;
  fs::path data_dir() const { return home_.path() / ".local/share/tarnwick"; }
  // XDG_DATA_HOME is removed, so the data directory falls under HOME, at the place data_dir names.
  Environment env_{home_.path().string(), ""};
};

TEST_F(CommandLine, VersionGoesToAPipeWithoutOpeningTheStore) {
  // Both spellings print the same line and exit 0, alone or beside --incognito in either order.
  for (const char* flag : {"-V", "--version"}) {
    auto result = run({flag}, env_);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "tarnwick 0.1.17\n");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(run({"--incognito", "--version"}, env_).out, "tarnwick 0.1.17\n");
  EXPECT_EQ(run({"--version", "--incognito"}, env_).out, "tarnwick 0.1.17\n");
  // No .local under HOME shows that the data directory was never created.
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));
}

TEST_F(CommandLine, HelpGoesToStandardOutputWithoutOpeningTheStore) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"--incognito", "--help"}}) {
    auto result = run(args, env_);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("Usage: tarnwick")) << result.out;
    // Each fragment must appear somewhere in the help text, but their order is not checked.
    for (const char* part : {"--incognito", "--version", "--update", "--export FILE",
                             "--import FILE [--replace]", "report [--tab NAME]", "where KEY",
                             "TARNWICK_PARALLEL", "tarnwick.db", "press ? there"}) {
      EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
  }
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));
}

TEST_F(CommandLine, RefusalsPrintTheirErrorAndCreateNothing) {
  // Unknown options exit with 2 and a hint to run --help, while a flag missing its file path exits
  // with 1 and gives no hint.
  struct Case {
    std::vector<std::string> args;
    const char* err;
    int exit_code;
  } cases[] = {
      {{"-v"}, "Error: unknown option -v\ntry 'tarnwick --help'\n", 2},
      {{"--helpme"}, "Error: unknown option --helpme\ntry 'tarnwick --help'\n", 2},
      {{"--export"}, "Error: --export needs a file path\n", 1},
      {{"--import"}, "Error: --import needs a file path\n", 1},
      {{"--incognito", "-x"}, "Error: unknown option -x\ntry 'tarnwick --help'\n", 2},
  };
  for (const auto& c : cases) {
    auto result = run(c.args, env_);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.err;
    EXPECT_EQ(result.err, c.err);
    // Nothing may reach standard output for any refusal.
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));
}

TEST_F(CommandLine, InteractiveStartNeedsATerminalAndLeavesItAlone) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--incognito"}}) {
    // The child has no terminal, so both the plain and the incognito start are refused before
    // anything is drawn or created.
    auto result = run(args, env_);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "Error: tarnwick is a terminal UI — run it in an interactive terminal.\n");
    EXPECT_EQ(result.out, "");  // no escape sequence reached standard output
  }
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));
}

TEST_F(CommandLine, FirstStartCreatesTheStoreWithTheDefaultTabOnce) {
  // The first run creates the store and its default tab. The second must open the same store
  // without adding a tab, which the size check of 1 below proves.
  for (int run_number = 0; run_number < 2; ++run_number) {
    e2e::TmuxSession tmux(home_.path());
    e2e::SessionOptions options;
    options.command = {TARNWICK_BINARY};
    options.env = {{"HOME", home_.path().string()}, {"XDG_DATA_HOME", ""}};
    ASSERT_TRUE(tmux.start(options));
    // " default " appears once the screen is drawn, and "q" must then quit with code 0.
    ASSERT_TRUE(tmux.wait_for_text(" default ")) << tmux.last_screen();
    ASSERT_TRUE(tmux.send_keys({"q"}));
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.last_screen();
  }
  // The store is opened only after both sessions have exited, at the HOME-based path.
  auto store = store::Store::open_file(data_dir() / "tarnwick.db");
  ASSERT_TRUE(store) << store.error().chain();
  auto tabs = store::load_tabs(*store);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ((*tabs)[0].name, "default");
  EXPECT_EQ((*tabs)[0].ssh_user, "root");
  EXPECT_FALSE((*tabs)[0].sudo);
}

TEST_F(CommandLine, ADataFileThatIsNotADatabaseIsReportedAndKept) {
  fs::create_directories(data_dir());
  const std::string garbage = "this is not a database, and must survive\n";
  // A non-database file sits at the store path. The start must fail with exit 1 and leave the file
  // byte for byte as it was.
  testing::write_file(data_dir() / "tarnwick.db", garbage);
  const fs::path err = home_.path() / "err.txt";
  // The pseudo-terminal gets the binary past its terminal check to the point where it opens the
  // store. Its error text goes to err.
  auto result = run_in_terminal(binary_with_stderr_to(err), env_);
  EXPECT_EQ(result.exit_code, 1);
  const std::string message = testing::read_file(err);
  EXPECT_TRUE(message.starts_with("Error: ")) << message;
  EXPECT_NE(message.find("not a database"), std::string::npos) << message;
  EXPECT_EQ(testing::read_file(data_dir() / "tarnwick.db"), garbage);
}

TEST_F(CommandLine, ADataDirectoryThatCannotBeCreatedIsReported) {
  const fs::path blocker = home_.path() / "blocker";
  testing::write_file(blocker, "a file where a directory is needed\n");
  // XDG_DATA_HOME points below a regular file, so creating the data directory fails with "Not a
  // directory".
  Environment env(home_.path().string(), (blocker / "data").string());
  const fs::path err = home_.path() / "err.txt";
  auto result = run_in_terminal(binary_with_stderr_to(err), env);
  EXPECT_EQ(result.exit_code, 1);
  // The expected text shows the error-chain layout: the top message, a blank line, "Caused by:"
  // and the indented cause.
  EXPECT_EQ(testing::read_file(err),
            "Error: creating " + (blocker / "data" / "tarnwick").string() +
                "\n\nCaused by:\n    Not a directory\n");
  EXPECT_EQ(testing::read_file(blocker), "a file where a directory is needed\n");
}

// Needs root to run as a user id that has no entry in the user database.
TEST_F(CommandLine, NoHomeAndNoUserEntryIsReported) {
  // Without root the test is skipped, except when CI is "true", where it fails so that it cannot
  // pass unnoticed there.
  if (geteuid() != 0) {
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
      FAIL() << "this test needs root in CI";
    }
    GTEST_SKIP() << "needs root to switch to a user id without a user-database entry";
  }
  // The binary is copied where the unprivileged user can run it.
  TempDir place;
  // Mode 0755 lets the other user enter the folder and run the copy placed in it.
  fs::permissions(place.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  const fs::path binary = place.path() / "tarnwick";
  fs::copy_file(TARNWICK_BINARY, binary);
  const fs::path err = place.path() / "err.txt";
  testing::write_file(err, "");
  chmod(err.c_str(), 0666);
  // HOME and XDG_DATA_HOME are both removed, and the switched id has no user entry, so the binary
  // is left with no way to find a home directory.
  Environment env("", "");
  // setpriv sets the real and effective user and group ids and clears the supplementary groups
  // before running the copied binary.
  auto result = run_in_terminal("exec setpriv --reuid=54321 --regid=54321 --clear-groups " +
                                    quoted(binary.string()) + " 2>" + quoted(err.string()),
                                env);
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_EQ(testing::read_file(err),
            "Error: could not determine a home directory for config/state\n");
}

// A store holding the tab "kept" that belongs to a plain user (when we are root) who runs a
// copy of the binary: root would write to any file.
class PlainUserStore {
 public:
  // The block closes the store again before any test runs the binary on it.
  PlainUserStore() {
    // Everything the plain user needs lives under a folder it may enter.
    fs::permissions(place_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(data_);
    {
      auto store = store::Store::open_file(database());
      EXPECT_TRUE(store) << store.error().chain();
      if (store) {
        EXPECT_TRUE(store::create_tab(*store, "kept"));
      }
    }
    fs::create_directories(out());
    fs::copy_file(TARNWICK_BINARY, place_.path() / "tarnwick");
    // As root, the data folders, the database and the out folder are handed to the plain id. Run
    // as a non-root user, the current user already owns them.
    if (geteuid() == 0) {
      for (const fs::path& p : {place_.path() / "data", data_, database(), out()}) {
        EXPECT_EQ(chown(p.c_str(), 54321, 54321), 0) << p;
      }
    }
  }
  // Gives the data folder back its write bit, since a test may have left it at 0500, so that the
  // database inside it can be removed with the temporary tree.
  ~PlainUserStore() { chmod(data_.c_str(), 0700); }

  const fs::path& data() const { return data_; }
  fs::path database() const { return data_ / "tarnwick.db"; }
  fs::path out() const { return place_.path() / "out"; }

  util::ProcessResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{(place_.path() / "tarnwick").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // As root, the command is prefixed with setpriv so that the copy runs as the plain id.
    // Otherwise it runs as the current user.
    if (geteuid() == 0) {
      argv.insert(argv.begin(),
                  {"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--"});
    }
    // HOME is place_ and XDG_DATA_HOME is place_/data, so the binary looks for the store at
    // data_/tarnwick.db.
    Environment env(place_.path().string(), (place_.path() / "data").string());
    util::ProcessOptions options;
    options.envp = env.envp();
    auto result = util::run_process(argv, "", options);
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : util::ProcessResult{};
  }

 private:
  TempDir place_;
  // place_ is declared first, so it exists before this path is computed from it.
  fs::path data_ = place_.path() / "data" / "tarnwick";
};

// The export only reads the store: a store at the current version in a folder its user may
// not write to is exported all the same, and left as it was.
TEST_F(CommandLine, ExportFromAStoreInAReadOnlyFolder) {
  PlainUserStore store;
  // The database becomes read-only and the folder read-and-enter only, so nothing can be written
  // to the file or created beside it.
  ASSERT_EQ(chmod(store.database().c_str(), 0400), 0);
  ASSERT_EQ(chmod(store.data().c_str(), 0500), 0);
  const std::string before = testing::read_file(store.database());

  const fs::path backup = store.out() / "backup.toml";
  auto result = store.run({"--export", backup.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "exported everything to " + backup.string() + "\n");
  EXPECT_NE(testing::read_file(backup).find("name = \"kept\""), std::string::npos);
  EXPECT_EQ(testing::read_file(store.database()), before);
  // The whole folder listing is compared, so any extra file fails the test, not only a journal.
  EXPECT_EQ(entries_of(store.data()), std::vector<std::string>{"tarnwick.db"}) << "no journal left";
}

// A restore into a database its user may not write to names the file; a file with a bad
// sealed value is still refused for what it is, and neither changes the store.
TEST_F(CommandLine, ARestoreThatCannotWriteNamesTheDatabase) {
  PlainUserStore store;
  const fs::path backup = store.out() / "backup.toml";
  // A backup with one tab and no servers. The tail appended below decides whether it carries a
  // sealed value.
  const std::string head =
      "format = 1\nexported_at = \"then\"\nmark_missing = false\nkeyring = []\n"
      "[[tabs]]\nname = \"new\"\nssh_user = \"root\"\nservers = []\n";
  testing::write_file(backup, head + "sudo = false\n");
  // Only the database file is made read-only, and its folder stays writable.
  ASSERT_EQ(chmod(store.database().c_str(), 0400), 0);
  const std::string before = testing::read_file(store.database());

  // With --replace the import must write. The read-only file refuses the write, and the error must
  // name the database path and contain "readonly database".
  auto refused = store.run({"--import", backup.string(), "--replace"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: writing " + store.database().string() + "\n"))
      << refused.err;
  EXPECT_NE(refused.err.find("readonly database"), std::string::npos) << refused.err;
  EXPECT_EQ(testing::read_file(store.database()), before);

  // A sudo_password that is not valid hex must be refused as "bad hex" on the first line, not as a
  // write failure, while the database is still read-only.
  testing::write_file(backup, head + "sudo = true\nsudo_password = \"0g\"\n");
  auto bad = store.run({"--import", backup.string(), "--replace"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: bad hex\n")) << bad.err;
  EXPECT_EQ(testing::read_file(store.database()), before);
}

}  // namespace
}  // namespace tarnwick
