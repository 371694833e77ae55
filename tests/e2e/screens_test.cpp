// What the operator sees in a real terminal (tmux): names in any script, a small terminal,
// incognito mode, private files and a stop and continue of the process.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/program_session.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util/columns.hpp"
#include "vault/vault.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

// The line holding text, or nothing.
std::optional<std::string> line_with(const std::string& screen, std::string_view text) {
  // Returns the first matching line only; a text that occurs on several lines is found where it
  // first appears from the top.
  for (const std::string& line : lines_of(screen)) {
    if (contains(line, text)) return line;
  }
  return std::nullopt;
}

// The terminal column where text starts on its line.
std::optional<std::size_t> column_of(const std::string& screen, std::string_view text) {
  const std::optional<std::string> line = line_with(screen, text);
  if (!line) return std::nullopt;
  // The prefix before the text is measured in terminal columns, not bytes, so each wide glyph
  // before it counts as two columns.
  return util::text_columns(line->substr(0, line->find(text)));
}

// Keeps the permission bits and the setuid, setgid and sticky bits; if stat fails the expectation
// fails and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The process whose parent is `parent` and whose name is `name`, or 0.
pid_t child_named(pid_t parent, std::string_view name) {
  // Only numeric entries of /proc are processes; a process that ends during the scan leaves an
  // empty line, which fails the parenthesis search and is skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    // After the name come the one-letter state and the parent pid; a line that does not parse as
    // both is skipped.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // The first match in directory order is returned, so with several such children any one of
    // them may be chosen.
    if (ppid == parent && comm == name) return static_cast<pid_t>(std::stoi(pid));
  }
  return 0;
}

class Screens : public ProgramSession {
 protected:
  void quit() {
    keys({"q"});
    EXPECT_EQ(tmux_.wait_for_exit(), 0) << tmux_.last_screen();
  }

  pid_t pane_pid() {
    // The pane's first process as tmux reports it; the program runs below it, which is why
    // child_named searches from here.
    auto pid = tmux_.query("#{pane_pid}");
    EXPECT_TRUE(pid) << pid.error().chain();
    return pid ? static_cast<pid_t>(std::stoi(*pid)) : 0;
  }
};

TEST_F(Screens, ACjkTabAndHostKeepTheColumnsOfTheRow) {
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "本番");
    ASSERT_TRUE(tab);
    auto web = store::insert_server(store, *tab, "ウェブ1.example", "10.0.0.1");
    ASSERT_TRUE(web);
    ASSERT_TRUE(store::insert_user(store, *web, "デプロイ"));
    ASSERT_TRUE(store::insert_server(store, *tab, "plain-host", "10.0.0.2"));
  }
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text("plain-host")) << tmux_.last_screen();
  const std::string screen = tmux_.last_screen();
  // The third screen line is expected to begin with the tab name padded by one space on each side,
  // so the wide glyphs push nothing before it.
  EXPECT_TRUE(lines_of(screen).at(2).starts_with(" 本番 ")) << screen;
  ASSERT_TRUE(line_with(screen, "▾ ● ウェブ1.example")) << screen;
  EXPECT_TRUE(contains(screen, "  デプロイ")) << screen;
  // Both addresses start in the same column: the wide host took two columns a glyph.
  EXPECT_EQ(column_of(screen, "10.0.0.1"), column_of(screen, "10.0.0.2")) << screen;
  // Pins the exact column as well, so both rows shifting by the same wrong amount is caught too.
  EXPECT_EQ(column_of(screen, "10.0.0.1"), 22u) << screen;
  quit();
}

TEST_F(Screens, OnASmallTerminalTheLastKeyAndTheEndOfTheHelpCanBeReached) {
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    auto server = store::insert_server(store, *tab, "web1", "10.0.0.1");
    ASSERT_TRUE(server);
    auto alice = store::insert_user(store, *server, "alice");
    ASSERT_TRUE(alice);
    // Twelve keys k01 to k12 with bodies BODY01 to BODY12; alice holds only the odd ones: k01,
    // k03, k05, k07, k09 and k11.
    for (int i = 1; i <= 12; ++i) {
      const std::string body = fmt::format("BODY{:02}", i);
      ASSERT_TRUE(store::insert_key(store, fmt::format("k{:02}", i), "ssh-ed25519", body, ""));
      if (i % 2 == 1) {
        ASSERT_TRUE(
            store::insert_authorized_key(store, *alice, body, "ssh-ed25519 " + body + " x"));
      }
    }
  }
  start_program({}, 80, 24);
  keys({"Down"});
  // Down enters alice's row and eleven Right steps move the active column from k01 to k12,
  // scrolling the key columns so that k08 to k12 remain in view.
  for (int i = 0; i < 11; ++i) keys({"Right"});
  ASSERT_TRUE(tmux_.wait_for_text("12 k12")) << tmux_.last_screen();
  // The keys k08 to k12 are shown, the active k12 last: alice holds k09 and k11.
  const std::optional<std::string> alice = line_with(tmux_.last_screen(), "  alice");
  ASSERT_TRUE(alice) << tmux_.last_screen();
  // The five cells read k08 to k12: k09 and k11 are ticked, the three even keys are not.
  EXPECT_TRUE(contains(*alice, "  alice" + std::string(13, ' ') + "[ ] [x] [ ] [x] [ ] │"))
      << *alice;

  keys({"?"});
  ASSERT_TRUE(tmux_.wait_for_text("↓ more")) << tmux_.last_screen();
  // Each round goes back a page and then forward two, one page net; four rounds must reach the end
  // of the help, where only the upward marker is left.
  for (int i = 0; i < 4; ++i) keys({"PPage", "NPage", "NPage"});
  ASSERT_TRUE(tmux_.wait_for_text("(any key closes)")) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), "↑ more"));
  EXPECT_FALSE(contains(tmux_.last_screen(), "↓ more"));
  // Any key closes the help, so x is used, which is also not bound to an action here.
  keys({"x"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("(any key closes)")) << tmux_.last_screen();
  quit();
}

TEST_F(Screens, OnAnEightyColumnTerminalWarningsComeBeforeTheAddress) {
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    auto db1 = store::insert_server(store, *tab, "db1.lan", "10.0.0.2");
    auto app1 = store::insert_server(store, *tab, "app1.lan", "10.0.0.4");
    ASSERT_TRUE(db1 && app1);
    store::SystemFacts facts;
    facts.os_version = "12.11 (bookworm)";
    ASSERT_TRUE(store::set_server_facts(store, *db1, facts));
    // The same facts go to both servers, but only app1 has the reboot flag on.
    facts.reboot = true;
    ASSERT_TRUE(store::set_server_facts(store, *app1, facts));
    for (const auto server : {*db1, *app1}) {
      // Three updates and one with the second count, shown on each row as ↑3 ⚠1.
      ASSERT_TRUE(
          store::set_server_updates(store, server, 3, 1, std::string("2026-12-13 22:54:37")));
    }
    // Only app1 has its collector off, which the wide layout is expected to mark as ✗stats.
    ASSERT_TRUE(store::set_server_collector(store, *app1, false));
    ASSERT_TRUE(store::set_server_scan_error(
        store, *db1, std::string("ssh: connect to host 10.0.0.2 port 22: Connection refused")));
  }
  start_program({}, 80, 24);
  ASSERT_TRUE(tmux_.wait_for_text("db1.lan")) << tmux_.last_screen();
  const std::string screen = tmux_.last_screen();
  const std::optional<std::string> failed = line_with(screen, "db1.lan");
  const std::optional<std::string> flagged = line_with(screen, "app1.lan");
  ASSERT_TRUE(failed && flagged) << screen;
  // Without a master password no server is active: each one's status reads "locked".
  EXPECT_TRUE(contains(*failed, "db1.lan  ✗ ssh: connect to h…  ↑3 ⚠1")) << screen;
  EXPECT_TRUE(contains(*flagged, "app1.lan  locked  ↑3 ⚠1  ⟳reboot")) << screen;
  EXPECT_FALSE(contains(*flagged, "bookworm")) << "the facts gave way: " << screen;
  EXPECT_TRUE(contains(screen, "? help │ q quit")) << screen;
  quit();
  // Ends this tmux session so that start_program can open a new one at another size; the store on
  // disk carries over to the second run.
  tmux_.kill();

  // At 120 x 36 the rows have room for every marker.
  start_program({}, 120, 36);
  ASSERT_TRUE(tmux_.wait_for_text("db1.lan")) << tmux_.last_screen();
  const std::string wide = tmux_.last_screen();
  const std::optional<std::string> wide_failed = line_with(wide, "db1.lan");
  const std::optional<std::string> wide_flagged = line_with(wide, "app1.lan");
  ASSERT_TRUE(wide_failed && wide_flagged) << wide;
  for (const std::string_view marker : {"✗ ssh: connect", "↑3 ⚠1"}) {
    EXPECT_TRUE(contains(*wide_failed, marker)) << marker << "\n" << wide;
  }
  // With room to spare, app1's row must show the collector marker that the narrow row dropped.
  for (const std::string_view marker : {"↑3 ⚠1", "⟳reboot", "✗stats"}) {
    EXPECT_TRUE(contains(*wide_flagged, marker)) << marker << "\n" << wide;
  }
  EXPECT_TRUE(contains(wide, "? help") && contains(wide, "q quit")) << wide;
  quit();
}

TEST_F(Screens, IncognitoShowsNoNameOfTheFleet) {
  // Both host names and both addresses; none of them may appear anywhere on the screen while
  // incognito is on.
  const std::vector<std::string> names{"web1.example", "10.1.0.5", "db1.example", "10.1.0.9"};
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    auto db = store::insert_server(store, *tab, "db1.example", "10.1.0.9");
    auto web = store::insert_server(store, *tab, "web1.example", "10.1.0.5");
    ASSERT_TRUE(web && db);
    ASSERT_TRUE(store::insert_user(store, *db, "postgres"));
    ASSERT_TRUE(store::set_server_scan_error(
        store, *db, std::string("ssh: connect to host 10.1.0.9 port 22: Connection refused")));
    ASSERT_TRUE(vault::set_master_password(store, "correct horse"));
  }
  start_program({"--incognito"});
  ASSERT_TRUE(tmux_.wait_for_text("Master password")) << tmux_.last_screen();
  auto typed = tmux_.type("correct horse");
  ASSERT_TRUE(typed);
  keys({"Enter"});
  // The scan error is shown with an address under 192.0.2., the documentation range, instead of
  // 10.1.0.9.
  ASSERT_TRUE(tmux_.wait_for_text("✗ ssh: connect to host 192.0.2.")) << tmux_.last_screen();
  // Checks the last captured screen against all four names, naming the place under test in the
  // failure message.
  auto none_shown = [&](std::string_view what) {
    for (const std::string& name : names) {
      EXPECT_FALSE(contains(tmux_.last_screen(), name)) << name << " with " << what << ":\n"
                                                        << tmux_.last_screen();
    }
  };
  none_shown("the scan error in the matrix");

  keys({"i"});  // the first row: db1.example, whose scan failed
  ASSERT_TRUE(tmux_.wait_for_text("Last scan error:")) << tmux_.last_screen();
  none_shown("the info pane");
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Last scan error:")) << tmux_.last_screen();

  keys({"b"});
  ASSERT_TRUE(tmux_.wait_for_text("Reboot this server? (y/n)")) << tmux_.last_screen();
  // The reboot question's second part is awaited too, so the whole dialog is drawn before the
  // names are checked.
  ASSERT_TRUE(tmux_.wait_for_text(" now?")) << tmux_.last_screen();
  none_shown("the reboot dialog");
  keys({"n"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Reboot this server? (y/n)")) << tmux_.last_screen();
  quit();
}

TEST_F(Screens, TheAuditPanelShowsTheLogNewestFirstFilteredAndMaskedInIncognito) {
  // start sets no XDG_STATE_HOME, so the program's state folder is taken under this test's home,
  // and the log is seeded there.
  const fs::path state = home_.path() / ".local" / "state" / "tarnwick";
  fs::create_directories(state);
  {
    // Two JSON lines, oldest first: a queued reboot of web1 and a failed account deletion on db1
    // with its error text.
    std::ofstream log(state / "audit.log");
    log << R"({"time":"2026-12-14T10:00:01Z","user":"ops","version":"1.0.0","action":"reboot",)"
           R"("tab":"default","server":"web1.example","address":"10.1.0.5","login":"root",)"
           R"("sudo":false,"account":null,"group":null,"key":null,"fingerprint":null,)"
           R"("outcome":"queued","error":null})"
        << "\n"
        << R"({"time":"2026-12-14T10:00:02Z","user":"ops","version":"1.0.0",)"
           R"("action":"account-delete","tab":"default","server":"db1.example",)"
           R"("address":"10.1.0.9","login":"root","sudo":false,"account":"postgres",)"
           R"("group":null,"key":null,"fingerprint":null,"outcome":"failed",)"
           R"("error":"still has authorized keys"})"
        << "\n";
  }
  start_program();
  keys({"J"});
  ASSERT_TRUE(tmux_.wait_for_text("Audit log (2)")) << tmux_.last_screen();
  const std::string screen = tmux_.last_screen();
  const std::optional<std::string> newest = line_with(screen, "account-delete");
  const std::optional<std::string> oldest = line_with(screen, "reboot");
  ASSERT_TRUE(newest && oldest) << screen;
  // The panel lists entries in reverse file order, so the second line written must appear above
  // the first.
  EXPECT_LT(screen.find(*newest), screen.find(*oldest)) << "newest first";
  EXPECT_TRUE(contains(*newest, "db1.example")) << *newest;
  EXPECT_TRUE(contains(*newest, "failed")) << *newest;
  const std::optional<std::string> error = line_with(screen, "still has authorized keys");
  ASSERT_TRUE(error) << screen;
  // The error row starts right after the newest line and its newline character, so it sits
  // directly below that entry and not elsewhere.
  EXPECT_EQ(screen.find(*error), screen.find(*newest) + newest->size() + 1) << "on the next row";

  // The filter web keeps only the web1 reboot, so the title counts one entry of two and the
  // deletion disappears.
  keys({"/", "w", "e", "b", "Enter"});
  ASSERT_TRUE(tmux_.wait_for_text("Audit log (1 of 2")) << tmux_.last_screen();
  EXPECT_FALSE(contains(tmux_.last_screen(), "account-delete")) << tmux_.last_screen();
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Audit log (")) << tmux_.last_screen();
  quit();

  tmux_.kill();
  // The same log opened in incognito mode: both entries are listed but no host or address may be
  // seen.
  start_program({"--incognito"});
  keys({"J"});
  ASSERT_TRUE(tmux_.wait_for_text("Audit log (2)")) << tmux_.last_screen();
  for (const char* name : {"web1.example", "db1.example", "10.1.0.5", "10.1.0.9"}) {
    EXPECT_FALSE(contains(tmux_.last_screen(), name)) << name << tmux_.last_screen();
  }
  keys({"Escape"});
  ASSERT_TRUE(tmux_.wait_for_text_gone("Audit log (")) << tmux_.last_screen();
  quit();
}

TEST_F(Screens, TheDataIsPrivateFromTheFirstStartAndAnOpenStoreIsTightened) {
  start_program();
  quit();
  // On the first start the program creates the data folder for the owner only (0700) and the store
  // file readable and writable by the owner only (0600).
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(data_dir() / "tarnwick.db"), 0600u);

  // Loosens both modes so that the next start has something to tighten and report.
  ASSERT_EQ(chmod(data_dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod((data_dir() / "tarnwick.db").c_str(), 0644), 0);
  tmux_.kill();
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text("Made private to you")) << tmux_.last_screen();
  // The notice about tightening does not replace the start message about the missing master
  // password; both are on the screen.
  EXPECT_TRUE(contains(tmux_.last_screen(), NO_MASTER)) << "the start notice stays";
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(data_dir() / "tarnwick.db"), 0600u);
  quit();
}

TEST_F(Screens, AStopGivesTheScreenBackAndContinuingDrawsItAgain) {
  start_program();
  ASSERT_TRUE(tmux_.wait_for_text(NO_MASTER)) << tmux_.last_screen();
  // The signal must reach the program itself, not the shell the pane started, so its pid is looked
  // up below the pane's process.
  const pid_t pid = child_named(pane_pid(), "tarnwick");
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  // Stopped, the program gives the terminal back: the title goes and tmux reports the alternate
  // screen as off.
  ASSERT_TRUE(tmux_.wait_for_text_gone(TITLE)) << tmux_.last_screen();
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "0");

  // On continue it re-enters the alternate screen and redraws the title, the servers panel and the
  // key hints without any key being pressed.
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(tmux_.wait_for_text(NO_MASTER)) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), TITLE));
  EXPECT_TRUE(contains(tmux_.last_screen(), "┌ Servers"));
  EXPECT_TRUE(contains(tmux_.last_screen(), "↑↓ move"));
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "1");
  // Still working: keys arrive.
  keys({"?"});
  ASSERT_TRUE(tmux_.wait_for_text("Rows: servers → discovered users.")) << tmux_.last_screen();
  keys({"x"});
  quit();
}

TEST_F(Screens, FromAShellAStoppedProgramIsAJobBroughtBackWithFg) {
  // An interactive bash without startup files and with a known prompt, so the program runs as a
  // job under job control.
  start({"/bin/bash", "--norc", "--noprofile", "-i"}, 120, 40, {{"PS1", "shell> "}});
  ASSERT_TRUE(tmux_.wait_for_text("shell> ")) << tmux_.last_screen();
  auto typed = tmux_.type(TARNWICK_BINARY);
  ASSERT_TRUE(typed);
  keys({"Enter"});
  ASSERT_TRUE(tmux_.wait_for_text(NO_MASTER)) << tmux_.last_screen();
  // The pane runs sh, which runs bash, which runs the program.
  const pid_t pid = child_named(child_named(pane_pid(), "bash"), "tarnwick");
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  // The word Stopped is bash's job notice, printed once the program has left the alternate screen.
  ASSERT_TRUE(tmux_.wait_for_text("Stopped")) << tmux_.last_screen();
  EXPECT_FALSE(contains(tmux_.last_screen(), TITLE));
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "0");

  // fg resumes the job in the foreground; the program must redraw its full screen again.
  typed = tmux_.type("fg");
  ASSERT_TRUE(typed);
  keys({"Enter"});
  ASSERT_TRUE(tmux_.wait_for_text(NO_MASTER)) << tmux_.last_screen();
  EXPECT_TRUE(contains(tmux_.last_screen(), TITLE));
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "1");
  keys({"q"});
  // Back at the shell: a third prompt after the ones of the start and of fg.
  ASSERT_TRUE(tmux_.wait_until([](const std::string& screen) {
    std::size_t prompts = 0;
    // Each search restarts one character past the last match, so every prompt on the screen is
    // counted once.
    for (std::size_t at = screen.find("shell> "); at != std::string::npos;
         at = screen.find("shell> ", at + 1)) {
      ++prompts;
    }
    return prompts >= 3;
  })) << tmux_.last_screen();
  // After quitting from the resumed run, the terminal is back on the normal screen.
  EXPECT_EQ(*tmux_.query("#{alternate_on}"), "0");
}

}  // namespace
}  // namespace tarnwick::e2e
