// The interactive program in a real terminal (tmux), started from a clean home directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/program_session.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "vault/vault.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view HELP_LINE = "Rows: servers → discovered users.";

class Session : public ProgramSession {
 protected:
  // A tab "default" with the servers web1 (account deploy) and db1 (account postgres).
  void seed_servers() {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    for (auto [host, ip, account] : {std::tuple{"web1.example", "10.1.0.5", "deploy"},
                                     std::tuple{"db1.example", "10.1.0.9", "postgres"}}) {
      auto server = store::insert_server(store, *tab, host, ip);
      ASSERT_TRUE(server);
      ASSERT_TRUE(store::insert_user(store, *server, account));
    }
  }
};

TEST_F(Session, FirstStartShowsTheDefaultTabUnlockedWithTheNoMasterNotice) {
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text(NO_MASTER)) << tmux_.last_screen();
  const auto lines = lines_of(tmux_.last_screen());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(0, 9), " default ");
  EXPECT_FALSE(contains(tmux_.last_screen(), "Master password"));
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "1");
  keys({"q"});
  expect_exit_status(0);
  EXPECT_TRUE(fs::exists(data_dir() / "tarnwick.db"));
}

TEST_F(Session, HelpOpensAndAnyKeyClosesIt) {
  start_program();
  keys({"?"});
  ASSERT_TRUE(tmux_.wait_for_text(HELP_LINE)) << tmux_.last_screen();
  keys({"x"});
  ASSERT_TRUE(tmux_.wait_for_text_gone(HELP_LINE)) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), NO_MASTER));
  // Still running: q then quits.
  keys({"?"});
  ASSERT_TRUE(tmux_.wait_for_text(HELP_LINE)) << tmux_.last_screen();
  keys({"q"});
  ASSERT_TRUE(tmux_.wait_for_text_gone(HELP_LINE)) << tmux_.last_screen();
  EXPECT_EQ(*tmux_.query("#{pane_dead}"), "0");
  keys({"q"});
  expect_exit_status(0);
}

TEST_F(Session, FilterThenEscClearsItThenQuits) {
  seed_servers();
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text("db1.example")) << tmux_.last_screen();
  keys({"/"});
  ASSERT_TRUE(tmux_.type("web"));
  ASSERT_TRUE(tmux_.wait_for_text("/web  (Enter keeps it · Esc clears)")) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), " filter: web · 1/2 "));
  EXPECT_FALSE(contains(tmux_.last_screen(), "db1.example"));
  keys({"Enter"});
  ASSERT_TRUE(tmux_.wait_for_text("Filter \"web\" — Esc clears it.")) << tmux_.last_screen();
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text("Filter cleared.")) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "db1.example"));
  EXPECT_FALSE(contains(tmux_.last_screen(), "filter:"));
  EXPECT_EQ(*tmux_.query("#{pane_dead}"), "0");
  keys({"Escape"});
  expect_exit_status(0);
}

TEST_F(Session, IncognitoTogglesTheMasking) {
  seed_servers();
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text("web1.example")) << tmux_.last_screen();
  keys({"I"});
  ASSERT_TRUE(tmux_.wait_for_text("incognito on")) << tmux_.last_screen();
  EXPECT_FALSE(contains(tmux_.last_screen(), "web1.example"));
  keys({"I"});
  ASSERT_TRUE(tmux_.wait_for_text("incognito off")) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "web1.example"));
  keys({"q"});
  expect_exit_status(0);
}

TEST_F(Session, APasteIntoTheMatrixChangesNothing) {
  seed_servers();
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text(NO_MASTER)) << tmux_.last_screen();
  auto before = tmux_.capture(true);
  ASSERT_TRUE(before);
  ASSERT_TRUE(tmux_.paste("q\nDy\n/db\r?\x1b"));
  // A key after the paste shows when the paste has been read.
  keys({"I"});
  ASSERT_TRUE(tmux_.wait_for_text("incognito on")) << tmux_.last_screen();
  keys({"I"});
  ASSERT_TRUE(tmux_.wait_for_text("incognito off")) << tmux_.last_screen();
  auto after = tmux_.capture(true);
  ASSERT_TRUE(after);
  auto before_lines = lines_of(*before);
  auto after_lines = lines_of(*after);
  ASSERT_EQ(before_lines.size(), after_lines.size());
  // Everything but the status line is as it was.
  before_lines.pop_back();
  after_lines.pop_back();
  EXPECT_EQ(before_lines, after_lines) << *after;
  EXPECT_EQ(*tmux_.query("#{pane_dead}"), "0");
  keys({"q"});
  expect_exit_status(0);
}

TEST_F(Session, QuitGivesTheShellItsScreenBack) {
  start({"env", "PS1=shell> ", "/bin/sh", "-i"});
  ASSERT_TRUE(tmux_.wait_for_text("shell> ")) << tmux_.last_screen();
  ASSERT_TRUE(tmux_.type("echo shell-was-here"));
  keys({"Enter"});
  ASSERT_TRUE(tmux_.wait_until([](const std::string& screen) {
    const auto lines = lines_of(screen);
    return lines.size() >= 3 && lines[1].starts_with("shell-was-here") &&
           lines[2].starts_with("shell> ");
  })) << tmux_.last_screen();
  ASSERT_TRUE(tmux_.type(TARNWICK_BINARY));
  ASSERT_TRUE(tmux_.wait_for_text(TARNWICK_BINARY)) << tmux_.last_screen();
  auto before = tmux_.capture(true);
  ASSERT_TRUE(before);

  keys({"Enter"});
  ASSERT_TRUE(tmux_.wait_for_text(TITLE)) << tmux_.last_screen();
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "1");
  EXPECT_EQ(*tmux_.query("#{cursor_flag}"), "0");
  keys({"q"});
  ASSERT_TRUE(tmux_.wait_until([](const std::string& screen) {
    const auto lines = lines_of(screen);
    return lines.size() >= 4 && lines[3].starts_with("shell> ");
  })) << tmux_.last_screen();
  auto after = tmux_.capture(true);
  ASSERT_TRUE(after);
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "0");
  EXPECT_EQ(*tmux_.query("#{cursor_flag}"), "1");
  EXPECT_EQ(*tmux_.query("#{cursor_x},#{cursor_y}"), "7,3");
  // The shell's screen as it was before the start, with the next prompt below the command.
  auto expected = lines_of(*before);
  auto got = lines_of(*after);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got[3].starts_with("shell> ")) << got[3];
  expected.erase(expected.begin() + 3);
  got.erase(got.begin() + 3);
  EXPECT_EQ(got, expected) << *after;

  // Bracketed paste is off again: a paste reaches the shell as plain text.
  ASSERT_TRUE(tmux_.paste("echo pasted"));
  keys({"Enter"});
  ASSERT_TRUE(tmux_.wait_until([](const std::string& screen) {
    const auto lines = lines_of(screen);
    return lines.size() >= 6 && lines[5].starts_with("shell> ");
  })) << tmux_.last_screen();
  const auto lines = lines_of(tmux_.last_screen());
  EXPECT_EQ(lines[3].substr(0, lines[3].find_last_not_of(' ') + 1), "shell> echo pasted");
  EXPECT_TRUE(lines[4].starts_with("pasted")) << lines[4];
}

TEST_F(Session, AMasterPasswordLocksTheStartAndEscQuits) {
  {
    store::Store store = open_store();
    auto key = vault::set_master_password(store, "correct horse");
    ASSERT_TRUE(key) << key.error().chain();
  }
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text("Locked — enter master password (Esc quits)."))
      << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "Master password"));
  // Every key goes to the prompt: q does not quit, ? opens no help; both are masked.
  keys({"q", "?"});
  ASSERT_TRUE(tmux_.wait_for_text("**")) << tmux_.last_screen();
  EXPECT_FALSE(contains(tmux_.last_screen(), HELP_LINE));
  EXPECT_FALSE(contains(tmux_.last_screen(), "q?"));
  EXPECT_EQ(*tmux_.query("#{pane_dead}"), "0");
  keys({"Escape"});
  expect_exit_status(0);
}

// One store, one writer at a time: a command-line restore waits for the interface to end,
// and a change it could not prevent closes the question the interface had open.
class OneStore : public Session {
 protected:
  // The binary run like the program in the pane, on the same data directory.
  util::ProcessResult run_binary(std::vector<std::string> args) {
    std::vector<std::string> env_entries;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=")) {
        env_entries.push_back(entry);
      }
    }
    env_entries.push_back("HOME=" + home_.path().string());
    env_entries.push_back("XDG_DATA_HOME=" + data_home().string());
    std::vector<const char*> envp;
    for (const std::string& entry : env_entries) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    args.insert(args.begin(), TARNWICK_BINARY);
    auto result = util::run_process(args, "", {.envp = envp.data()});
    EXPECT_TRUE(result) << result.error().chain();
    return result ? std::move(*result) : util::ProcessResult{};
  }

  std::vector<std::string> stored_hosts() {
    store::Store store = open_store();
    std::vector<std::string> hosts;
    auto servers = store::load_all_servers(store);
    EXPECT_TRUE(servers);
    for (const store::Server& server : *servers) hosts.push_back(server.ssh_hostname);
    return hosts;
  }
};

TEST_F(OneStore, ARestoreFromTheCommandLineWaitsForTheInterface) {
  seed_servers();
  const fs::path backup = home_.path() / "backup.toml";
  ASSERT_TRUE(run_binary({"--export", backup.string()}).success());
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text("db1.example")) << tmux_.last_screen();
  // The pane runs the program under a small shell that records its exit status.
  const std::string shell = *tmux_.query("#{pane_pid}");
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  std::string pid;
  ASSERT_TRUE(children >> pid);

  const util::ProcessResult refused = run_binary({"--import", backup.string(), "--replace"});
  EXPECT_FALSE(refused.success());
  EXPECT_EQ(refused.err,
            "Error: tarnwick is running on this store (process " + pid + "); quit it first\n");

  keys({"q"});
  expect_exit_status(0);
  const util::ProcessResult restored = run_binary({"--import", backup.string(), "--replace"});
  EXPECT_TRUE(restored.success()) << restored.err;
}

TEST_F(OneStore, AChangeFromOutsideClosesTheOpenQuestion) {
  seed_servers();
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text("db1.example")) << tmux_.last_screen();
  keys({"d"});
  ASSERT_TRUE(tmux_.wait_for_text("Delete db1.example (10.1.0.9)?")) << tmux_.last_screen();

  {
    store::Store store = open_store();
    auto tabs = store::load_tabs(store);
    ASSERT_TRUE(tabs && !tabs->empty());
    ASSERT_TRUE(store::insert_server(store, tabs->front().id, "new1.example", "10.1.0.7"));
  }
  ASSERT_TRUE(tmux_.wait_for_text("The store was changed by another program; reloaded."))
      << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "new1.example"));
  EXPECT_FALSE(contains(tmux_.last_screen(), "Delete db1.example"));

  // y answers nothing now: it is the matrix's own y, the heatmap, which Escape closes. Escape
  // and q sent together would arrive as Alt-q, so q waits for the heatmap to go.
  keys({"y"});
  ASSERT_TRUE(tmux_.wait_for_text("Security heatmap")) << tmux_.last_screen();
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Security heatmap")) << tmux_.last_screen();
  keys({"q"});
  expect_exit_status(0);
  EXPECT_EQ(stored_hosts(),
            (std::vector<std::string>{"web1.example", "db1.example", "new1.example"}));
}

// A store file deleted under the running interface is said, and a write then says it too
// instead of SQLite's "attempt to write a readonly database".
TEST_F(OneStore, AStoreFileRemovedUnderTheInterfaceIsSaid) {
  seed_servers();
  start_program({}, 170, 40);
  ASSERT_TRUE(tmux_.wait_for_text("db1.example")) << tmux_.last_screen();
  const fs::path file = data_dir() / "tarnwick.db";
  ASSERT_TRUE(fs::remove(file));
  const std::string lost = "The store file " + file.string() +
                           " was removed or replaced under this program; quit and restart it";
  ASSERT_TRUE(tmux_.wait_for_text(lost)) << tmux_.last_screen();
  keys({"*"});
  ASSERT_TRUE(tmux_.wait_for_text("Could not save setting: " + lost)) << tmux_.last_screen();
  keys({"q"});
  expect_exit_status(0);
  EXPECT_FALSE(fs::exists(file));
}

// SIGTERM, SIGHUP, SIGINT and SIGQUIT during a scan that never answers end the program as q
// does, without its question: the ssh it started is ended, and the exit status is 128 + the
// signal.
TEST_F(Session, AnEndingSignalDuringAScanLeavesNoSsh) {
  seed_servers();
  {
    store::Store store = open_store();
    ASSERT_TRUE(vault::set_master_password(store, "correct horse"));
  }
  tarnwick::testing::TempDir bin;
  const fs::path pids = bin.path() / "ssh.pids";
  // A server that never answers; the shared connections' control commands fail at once.
  tarnwick::testing::write_file(bin.path() / "ssh",
                                "#!/bin/sh\n"
                                "case \" $* \" in *\" -O \"*) exit 255 ;; esac\n"
                                "echo $$ >> '" + pids.string() + "'\n"
                                "exec sleep 600\n");
  fs::permissions(bin.path() / "ssh", fs::perms::owner_all);
  const std::string path = bin.path().string() + ":" + std::getenv("PATH");
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    fs::remove(pids);
    start({TARNWICK_BINARY}, 120, 40, {{"PATH", path}});
    ASSERT_TRUE(tmux_.wait_for_text("Locked")) << tmux_.last_screen();
    ASSERT_TRUE(tmux_.type("correct horse"));
    keys({"Enter"});
    ASSERT_TRUE(tmux_.wait_for_text("Vault unlocked")) << tmux_.last_screen();
    keys({"c"});
    ASSERT_TRUE(tmux_.wait_until([&](const std::string&) { return fs::exists(pids); }))
        << tmux_.last_screen();
    std::vector<pid_t> started;
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) started.push_back(pid);
    ASSERT_FALSE(started.empty());

    const std::string shell = *tmux_.query("#{pane_pid}");
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    pid_t program = 0;
    ASSERT_TRUE(children >> program);
    ASSERT_EQ(::kill(program, sig), 0);
    expect_exit_status(128 + sig);
    // The program waits for its ssh before it exits: none is left, not even for a moment.
    for (const pid_t pid : started) EXPECT_NE(::kill(pid, 0), 0) << "ssh " << pid << " still runs";
    tmux_.kill();
  }
}

}  // namespace
}  // namespace tarnwick::e2e
