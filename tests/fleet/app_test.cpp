// The program in a real terminal against real servers: hosts pasted in, a master password and
// the tab's sudo setting typed, scans from the keyboard, the info pane, a stopped server, a
// reboot. The program runs in tmux with this test's private ~/.ssh and its ssh-agent.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/tmux.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/store_reads.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* ALICE_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAliceE2e alice@laptop";
constexpr const char* SUDO_PASSWORD = "Deploy-sudo-7";
constexpr const char* MASTER = "master-e2e";

bool contains(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

class AppOnFleet : public FleetTest {
 protected:
  fs::path data_home() const { return dir_.path() / "data"; }

  void start() {
    tmux_ = std::make_unique<e2e::TmuxSession>(dir_.path());
    e2e::SessionOptions options;
    options.command = {TARNWICK_BINARY};
    // ssh finds ~ through the user database, which this process points at its private home;
    // the agent holds the harness's client key.
    const char* home = std::getenv("HOME");
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    ASSERT_NE(home, nullptr);
    ASSERT_NE(agent, nullptr);
    options.env = {{"HOME", home},
                   {"XDG_DATA_HOME", data_home().string()},
                   {"SSH_AUTH_SOCK", agent},
                   {"ENV", ""}};
    check(tmux_->start(options));
    see("user and ssh key manager");
  }

  // A store with the master password set, one tab of srv-a, srv-b... (the first `servers`
  // servers) and these keyring keys (name, ed25519 body); the program started on it and unlocked.
  void start_unlocked(const Fleet& fleet,
                      const std::vector<std::pair<std::string, std::string>>& keyring = {},
                      std::size_t servers = 2) {
    {
      store::Store store = open_store();
      auto tab = store::create_tab(store, "default");
      ASSERT_TRUE(tab);
      for (std::size_t i = 0; i < servers; ++i) {
        ASSERT_TRUE(store::insert_server(store, *tab, std::string("srv-") + char('a' + i),
                                         fleet[i].address()));
      }
      for (const auto& [name, body] : keyring) {
        ASSERT_TRUE(store::insert_key(store, name, "ssh-ed25519", body, "ops@laptop"));
      }
      ASSERT_TRUE(vault::set_master_password(store, MASTER));
    }
    start();
    see("Master password");
    type(MASTER);
    keys({"Enter"});
    see("Unlocked.");
  }

  // The steps of a walk depend on each other: the first one that fails ends the test (an
  // exception the test reports) instead of every later step waiting out its deadline.
  void keys(const std::vector<std::string>& names) { check(tmux_->send_keys(names)); }
  void type(std::string_view text) { check(tmux_->type(text)); }
  void see(std::string_view text, std::chrono::milliseconds deadline = 20s) {
    if (!tmux_->wait_for_text(text, deadline)) {
      throw std::runtime_error("waiting for: " + std::string(text) + "\n" + tmux_->last_screen());
    }
  }
  static void check(const util::Status& done) {
    if (!done) throw std::runtime_error(done.error().chain());
  }
  std::string screen() {
    auto captured = tmux_->capture();
    EXPECT_TRUE(captured) << captured.error().chain();
    return captured ? *captured : std::string();
  }
  void quit() {
    keys({"q"});
    EXPECT_EQ(tmux_->wait_for_exit(), 0) << tmux_->last_screen();
    tmux_.reset();
  }

  store::Store open_store() {
    fs::create_directories(data_home() / "tarnwick");
    auto opened = store::Store::open_file(data_home() / "tarnwick" / "tarnwick.db");
    EXPECT_TRUE(opened) << opened.error().chain();
    return std::move(*opened);
  }

  // The servers of the first tab, as stored.
  static std::vector<store::Server> first_tab_servers(store::Store& store) {
    auto tabs = store::load_tabs(store);
    if (!tabs || tabs->empty()) throw std::runtime_error("the store holds no tab");
    auto servers = tarnwick::testing::load_servers(store, tabs->front().id);
    if (!servers) throw std::runtime_error(servers.error().chain());
    return std::move(*servers);
  }

  tarnwick::testing::TempDir dir_;
  std::unique_ptr<e2e::TmuxSession> tmux_;
};

std::string uname_field(bool machine) {
  utsname names{};
  ::uname(&names);
  return machine ? names.machine : names.release;
}

TEST_F(AppOnFleet, PastedHostsScannedWithSudoAndShownInTheInfoPane) {
  Fleet fleet(2);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].add_account(
        {.name = "deploy", .login = true, .sudo = true, .password = SUDO_PASSWORD});
  }
  fleet[0].add_account({.name = "alice", .authorized_keys = {ALICE_KEY}});

  start();
  keys({"a"});
  see("Paste hosts");
  check(tmux_->paste(fleet[0].address() + " srv-a\n" + fleet[1].address() + " srv-b\n"));
  keys({"C-x"});
  see("Imported 2 servers.");

  // A master password, then the tab: sudo on, login user deploy, its sudo password.
  keys({"s", "m"});
  see("New master password");
  type(MASTER);
  keys({"Enter"});
  see("Repeat master password");
  type(MASTER);
  keys({"Enter"});
  see("Master password set. Actions enabled.");
  keys({"s", "u"});
  see("Tab default login user");
  keys({"End", "BSpace", "BSpace", "BSpace", "BSpace"});
  type("deploy");
  keys({"Enter", "p"});
  see("Default sudo password for this tab");
  type(SUDO_PASSWORD);
  keys({"Enter"});
  see("Tab default password saved.");
  keys({"Escape"});
  see("Sudo on");

  keys({"C"});
  see("Scan complete.", 60s);
  const std::string scanned = screen();
  EXPECT_TRUE(contains(scanned, "alice")) << scanned;
  EXPECT_TRUE(contains(scanned, "deploy")) << scanned;
  EXPECT_FALSE(contains(scanned, "✗")) << scanned;

  keys({"Home", "i"});
  see("Server · srv-a");
  see("IP       " + fleet[0].address());
  see("Kernel   " + uname_field(false));
  see("Arch     " + uname_field(true));
  see("Stats    not checked (full scan)");
  keys({"Escape"});
  ASSERT_TRUE(tmux_->wait_for_text_gone("Server · srv-a")) << tmux_->last_screen();
  quit();

  // The store holds what the servers have.
  store::Store store = open_store();
  const std::vector<store::Server> servers = first_tab_servers(store);
  ASSERT_EQ(servers.size(), 2u);
  for (const store::Server& server : servers) {
    auto users = store::load_users(store, server.id);
    ASSERT_TRUE(users);
    bool alice = false;
    for (const store::User& user : *users) {
      if (user.name != "alice") continue;
      alice = true;
      auto keys_of = store::load_authorized_keys(store, user.id);
      ASSERT_TRUE(keys_of);
      ASSERT_EQ(keys_of->size(), 1u);
      EXPECT_EQ(keys_of->front().line(), ALICE_KEY);
      EXPECT_EQ(keys_of->front().body(), "AAAAC3NzaC1lZDI1NTE5AAAAIAliceE2e");
    }
    EXPECT_EQ(alice, server.ip == fleet[0].address()) << server.ssh_hostname;
    EXPECT_EQ(server.kernel, uname_field(false));
  }
}

TEST_F(AppOnFleet, AStoppedServerKeepsItsAccountsAndARebootIsReported) {
  Fleet fleet(2);
  fleet[0].add_account({.name = "alice", .authorized_keys = {ALICE_KEY}});
  start_unlocked(fleet);

  keys({"C"});
  see("Scan complete.", 60s);
  see("alice");

  // srv-a stops answering: ssh's own words, and the accounts stay.
  fleet[0].stop();
  keys({"Home", "c"});
  see("Scan failed on one or more servers (see the list).", 60s);
  see("✗ ssh: connect to host");
  EXPECT_TRUE(contains(screen(), "alice"));

  // srv-b (the last row) reboots: the stand-in records it, the machine stays up.
  keys({"End", "b"});
  see("Reboot this server? (y/n)");
  see("Reboot srv-b (" + fleet[1].address() + ") now?");
  keys({"y"});
  see("Reboot: 1 ok.", 60s);
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::vector<std::string> calls;
  while (std::chrono::steady_clock::now() < until) {
    calls = fleet[1].recorded_calls();
    if (!calls.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(calls, std::vector<std::string>{"systemctl reboot"});
  quit();

  store::Store store = open_store();
  for (const store::Server& server : first_tab_servers(store)) {
    if (server.ip != fleet[0].address()) continue;
    ASSERT_TRUE(server.scan_error);
    EXPECT_TRUE(server.scan_error->starts_with("ssh: connect to host " + fleet[0].address() +
                                               " port 22: Connection refused"))
        << *server.scan_error;
    auto users = store::load_users(store, server.id);
    ASSERT_TRUE(users);
    EXPECT_TRUE(std::any_of(users->begin(), users->end(),
                            [](const store::User& u) { return u.name == "alice"; }));
  }
}

// du on srv-b waits until the test opens the gate: its homes answer stays out.
constexpr const char* DU_GATE = R"sh(#!/bin/bash
i=0
while [ ! -e /var/lib/fleet-shared/open ] && [ "$i" -lt 600 ]; do
  sleep 0.05
  i=$((i + 1))
done
exec /usr/bin/du "$@"
)sh";

TEST_F(AppOnFleet, HeatmapOfAScannedFleetAndHomesFilledAsServersAnswer) {
  Fleet fleet(2);
  const auto date = [&](const std::string& when) {
    std::string text = fleet[0].run("date -d \"$1\" +%F", {when});
    text.pop_back();
    return text;
  };
  const std::string today = date("today");
  const std::string yesterday = date("yesterday");
  // Both servers' collectors have run yesterday and today; srv-a is behind today.
  fleet[0].write_file("/var/lib/tarnwick/history.csv", yesterday + ",0,4,0\n" + today + ",3,5,0\n",
                      "600");
  fleet[1].write_file("/var/lib/tarnwick/history.csv", yesterday + ",0,0,0\n" + today + ",0,1,0\n",
                      "600");
  fleet[0].add_account({.name = "alice"});
  fleet[1].add_account({.name = "bobby"});
  fleet[1].write_file("/usr/local/sbin/du", DU_GATE, "755");
  const fs::path gate = fleet.shared_dir() / "open";
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(store::insert_server(store, *tab, "srv-a", fleet[0].address()));
    ASSERT_TRUE(store::insert_server(store, *tab, "srv-b", fleet[1].address()));
    ASSERT_TRUE(vault::set_master_password(store, MASTER));
  }
  start();
  see("Master password");
  type(MASTER);
  keys({"Enter"});
  see("Unlocked.");
  keys({"F"});
  see("Full scan of 2 servers");
  ASSERT_TRUE(tmux_->wait_for_text_gone("scanning ", 120s)) << tmux_->last_screen();

  keys({"y"});
  see("Security heatmap");
  see("Subject: all servers · cell = machines behind");
  see(today + " — 1/2 servers behind, 3 security pending");
  keys({"Up"});
  see(yesterday + " — 0/2 servers behind, 0 security pending");
  keys({"Left"});
  see(date("8 days ago") + " — no samples");
  keys({"Right", "Down", "Tab"});
  see("Subject: srv-a · cell = security updates");
  see(today + " — srv-a: 3 security pending");
  keys({"Escape"});
  ASSERT_TRUE(tmux_->wait_for_text_gone("Security heatmap")) << tmux_->last_screen();

  // srv-a answers at once, srv-b only when the gate opens.
  keys({"h"});
  see("Grouped by server, then account");
  see("1 server(s) still reporting…", 60s);
  see("alice");
  EXPECT_FALSE(contains(screen(), "bobby"));
  fs::create_directories(fleet.shared_dir());
  { std::ofstream open(gate); }
  see("bobby", 60s);
  ASSERT_TRUE(tmux_->wait_for_text_gone("still reporting")) << tmux_->last_screen();
  see("Homes audit: 2 ok.");

  // r measures again from an empty list.
  fs::remove(gate);
  keys({"r"});
  see("1 server(s) still reporting…", 60s);
  EXPECT_FALSE(contains(screen(), "bobby"));
  { std::ofstream open(gate); }
  see("bobby", 60s);
  ASSERT_TRUE(tmux_->wait_for_text_gone("still reporting")) << tmux_->last_screen();
  keys({"Escape"});
  see("Servers");
  quit();
}

std::size_t count_of(const std::string& screen, std::string_view text) {
  std::size_t count = 0;
  for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) {
    ++count;
  }
  return count;
}

// The key and account gestures from the keyboard, each checked on the servers themselves.
TEST_F(AppOnFleet, KeysAndAccountsFromTheKeyboard) {
  constexpr const char* BODY =
      "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";
  const std::string line = std::string("ssh-ed25519 ") + BODY + " ops@laptop";
  Fleet fleet(2);
  for (std::size_t i = 0; i < fleet.size(); ++i) fleet[i].add_account({.name = "alice"});
  start_unlocked(fleet, {{"ops::laptop", BODY}});
  keys({"C"});
  see("Scan complete.", 60s);
  EXPECT_EQ(count_of(screen(), "[x]"), 0u) << screen();

  // Rows: srv-a, its accounts by name (alice first), then srv-b's. Fill-down from srv-a's
  // alice: the question, then both servers have the key.
  keys({"Home", "Down", "A"});
  see("Add 'ops::laptop' to alice on 2 server(s)?");
  keys({"y"});
  ASSERT_TRUE(tmux_->wait_until([](const std::string& s) { return count_of(s, "[x]") == 2; }, 60s))
      << tmux_->last_screen();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_EQ(fleet[i].read_file("/home/alice/.ssh/authorized_keys"), line + "\n") << i;
  }

  // Space takes it away again on srv-a only.
  keys({"Space"});
  see("removed from alice", 60s);
  EXPECT_EQ(count_of(screen(), "[x]"), 1u) << screen();
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), "");
  EXPECT_EQ(fleet[1].read_file("/home/alice/.ssh/authorized_keys"), line + "\n");

  // A new account on every server, with the active key.
  keys({"E"});
  see("New account on all 2 server(s)");
  type("web-1");
  keys({"Enter"});
  see("Account create: 2 ok.", 60s);
  // The rescans after the create land one server at a time; End picks srv-b's last row only
  // once srv-b shows the new account, or the cursor stays on the row that was last before.
  ASSERT_TRUE(
      tmux_->wait_until([](const std::string& s) { return count_of(s, "web-1") == 2; }, 60s))
      << tmux_->last_screen();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_EQ(fleet[i].read_file("/home/web-1/.ssh/authorized_keys"), line + "\n") << i;
  }

  // Deleting it on srv-b, whose last row it is: refused while it holds a key, done once space
  // took the key away.
  keys({"End", "x"});
  see("Delete web-1 and its home directory on this server.");
  type("web-1");
  keys({"Enter"});
  see("Account delete: 0 ok, 1 refused (still has authorized keys).", 60s);
  see("web-1");
  keys({"End", "Space"});
  see("removed from web-1", 60s);
  keys({"x"});
  see("Delete web-1 and its home directory on this server.");
  type("web-1");
  keys({"Enter"});
  see("Account delete: 1 ok.", 60s);
  EXPECT_FALSE(fleet[1].exists("/home/web-1"));
  EXPECT_EQ(fleet[1].run("getent passwd web-1 || true"), "");
  EXPECT_TRUE(fleet[0].exists("/home/web-1/.ssh/authorized_keys"));
  ASSERT_TRUE(shared_connection_open(fleet[0]));
  // Quitting leaves no connection to the servers behind.
  quit();
  for (std::size_t i = 0; i < fleet.size(); ++i)
    EXPECT_FALSE(shared_connection_open(fleet[i])) << i;
}

// A screenshot in incognito is safe to publish: after a failed scan, with the fill-down question
// and the rename-key prompt open, no host name, address or key name of the fleet is on screen.
TEST_F(AppOnFleet, IncognitoScreensNameNoneOfTheFleet) {
  constexpr const char* BODY =
      "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";
  Fleet fleet(2);
  for (std::size_t i = 0; i < fleet.size(); ++i) fleet[i].add_account({.name = "alice"});
  start_unlocked(fleet, {{"ops::laptop", BODY}});
  keys({"C"});
  see("Scan complete.", 60s);
  fleet[1].stop();
  keys({"End", "c"});
  see("✗ ssh: connect to host", 60s);
  keys({"I"});
  see("server-");
  const std::vector<std::string> names = {"srv-a", "srv-b", fleet[0].address(),
                                          fleet[1].address(), "laptop"};
  const auto names_none = [&](const std::string& what) {
    const std::string shown = screen();
    for (const std::string& name : names) {
      EXPECT_FALSE(contains(shown, name)) << what << " shows " << name << "\n" << shown;
    }
  };
  names_none("the failed scan");
  keys({"Home", "Down", "A"});
  see("to alice on 2 server(s)?");
  names_none("the fill-down question");
  keys({"n", "k"});
  see("Keys");
  keys({"r"});
  see("Rename key");
  names_none("the rename prompt");
  keys({"Escape"});
  ASSERT_TRUE(tmux_->wait_for_text_gone("Rename key")) << tmux_->last_screen();
  keys({"k"});
  see("q quit");
  quit();
}

// An account create that fails on an unreachable server and the rescan after it: the status
// gives both outcomes, and the message log still holds every status of the session.
TEST_F(AppOnFleet, ACreateWithAnUnreachableServerTellsBothOutcomes) {
  constexpr const char* BODY =
      "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";
  Fleet fleet(3);
  start_unlocked(fleet, {{"ops::laptop", BODY}}, 3);
  keys({"C"});
  see("Scan complete.", 60s);
  fleet[2].stop();
  keys({"E"});
  see("New account on all 3 server(s)");
  type("web-1");
  keys({"Enter"});
  see("Account create: 2 ok, 1 failed; ", 60s);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(fleet[i].exists("/home/web-1")) << i;
  keys({"L"});
  see("Messages");
  for (const char* status : {"Unlocked.", "Scan complete.", "Account create: 2 ok, 1 failed"}) {
    EXPECT_TRUE(contains(screen(), status)) << status << "\n" << screen();
  }
  keys({"Escape"});
  ASSERT_TRUE(tmux_->wait_for_text_gone("Messages")) << tmux_->last_screen();
  quit();
}

}  // namespace
}  // namespace tarnwick::fleet
