// The store stays true to the servers, with the program in a terminal against real servers:
// what a second interface writes costs the first none of its running key changes and scans, a
// master password changed in one is asked for in the other, an export taken during a scan
// holds each server whole, and a signal that ends the program leaves nothing running here or
// on the servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/store_reads.hpp"
#include "support/temp_dir.hpp"
#include "transfer/transfer.hpp"
#include "util/process.hpp"
#include "vault/vault.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* MASTER = "master-two";
constexpr const char* NEW_MASTER = "master-two-changed";
constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";

// Put in place of a command on each server: it waits while the test holds it, then runs the
// real one. A hold that is never released still ends after a minute.
constexpr const char* HELD_COMMAND = R"sh(#!/bin/bash
name=${0##*/}
i=0
while [ -e "/var/lib/fleet-shared/hold-$name" ] && [ "$i" -lt 1200 ]; do
  sleep 0.05
  i=$((i + 1))
done
exec "/usr/bin/$name" "$@"
)sh";

std::size_t count_of(const std::string& screen, std::string_view text) {
  std::size_t count = 0;
  for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) {
    ++count;
  }
  return count;
}

// One interface in its own terminal; every step that fails throws, ending the test.
class Interface {
 public:
  Interface(const fs::path& dir, const fs::path& data_home,
            const std::vector<std::string>& args = {}) {
    fs::create_directories(dir);
    tmux_ = std::make_unique<e2e::TmuxSession>(dir);
    e2e::SessionOptions options;
    options.command = {TARNWICK_BINARY};
    options.command.insert(options.command.end(), args.begin(), args.end());
    const char* home = std::getenv("HOME");
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    if (home == nullptr || agent == nullptr) throw std::runtime_error("no HOME or agent");
    options.env = {{"HOME", home},
                   {"XDG_DATA_HOME", data_home.string()},
                   {"SSH_AUTH_SOCK", agent},
                   {"ENV", ""}};
    check(tmux_->start(options));
  }

  void keys(const std::vector<std::string>& names) { check(tmux_->send_keys(names)); }
  void type(std::string_view text) { check(tmux_->type(text)); }
  void see(std::string_view text, std::chrono::milliseconds deadline = 20s) {
    if (!tmux_->wait_for_text(text, deadline)) {
      throw std::runtime_error("waiting for: " + std::string(text) + "\n" + tmux_->last_screen());
    }
  }
  void see_count(std::string_view text, std::size_t count, std::chrono::milliseconds deadline) {
    if (!tmux_->wait_until([&](const std::string& s) { return count_of(s, text) == count; },
                           deadline)) {
      throw std::runtime_error("waiting for " + std::to_string(count) + " times " +
                               std::string(text) + "\n" + tmux_->last_screen());
    }
  }
  void unlock(std::string_view password) {
    see("Master password");
    type(password);
    keys({"Enter"});
    see("Unlocked.");
  }
  void quit() {
    keys({"q"});
    if (tmux_->wait_for_exit() != 0) throw std::runtime_error("quit: " + tmux_->last_screen());
  }
  int exit_status() { return tmux_->wait_for_exit(); }
  std::string screen() {
    auto captured = tmux_->capture();
    if (!captured) throw std::runtime_error(captured.error().chain());
    return *captured;
  }
  // The program's process: the only child of the pane's shell.
  pid_t program() {
    auto shell = tmux_->query("#{pane_pid}");
    if (!shell) throw std::runtime_error(shell.error().chain());
    std::ifstream children("/proc/" + *shell + "/task/" + *shell + "/children");
    pid_t pid = 0;
    if (!(children >> pid)) throw std::runtime_error("the program is not running");
    return pid;
  }

 private:
  static void check(const util::Status& done) {
    if (!done) throw std::runtime_error(done.error().chain());
  }
  std::unique_ptr<e2e::TmuxSession> tmux_;
};

class StoreAndServers : public FleetTest {
 protected:
  fs::path data_home() const { return dir_.path() / "data"; }

  store::Store open_store() {
    fs::create_directories(data_home() / "tarnwick");
    auto opened = store::Store::open_file(data_home() / "tarnwick" / "tarnwick.db");
    if (!opened) throw std::runtime_error(opened.error().chain());
    return std::move(*opened);
  }

  void hold(const Fleet& fleet, const std::string& command) {
    fs::create_directories(fleet.shared_dir());
    std::ofstream(fleet.shared_dir() / ("hold-" + command)).put('\n');
  }
  void release(const Fleet& fleet, const std::string& command) {
    fs::remove(fleet.shared_dir() / ("hold-" + command));
  }

  // The key bodies of each account of the server, as stored.
  std::map<std::string, std::vector<std::string>> stored_accounts(store::Store& store,
                                                                  std::int64_t server_id) {
    std::map<std::string, std::vector<std::string>> accounts;
    auto users = store::load_users(store, server_id);
    if (!users) throw std::runtime_error(users.error().chain());
    for (const store::User& user : *users) {
      auto& bodies = accounts[user.name];
      auto keys = store::load_authorized_keys(store, user.id);
      if (!keys) throw std::runtime_error(keys.error().chain());
      for (const store::AuthorizedKey& key : *keys) bodies.emplace_back(key.body());
    }
    return accounts;
  }

  tarnwick::testing::TempDir dir_;
};

TEST_F(StoreAndServers, WritesOfOneCostTheOtherNoResultAndAPasswordChangeIsAskedFor) {
  Fleet fleet(3);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].add_account({.name = "alice"});
    for (const char* command : {"setpriv", "uname"}) {
      fleet[i].write_file(std::string("/usr/local/sbin/") + command, HELD_COMMAND, "755");
    }
  }
  std::vector<std::int64_t> ids;
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      auto id = store::insert_server(store, *tab, "srv-" + std::string(1, char('a' + i)),
                                     fleet[i].address());
      ASSERT_TRUE(id);
      ids.push_back(*id);
    }
    ASSERT_TRUE(store::insert_key(store, "ops::laptop", "ssh-ed25519", BODY, "ops@laptop"));
    ASSERT_TRUE(vault::set_master_password(store, MASTER));
  }
  Interface a(dir_.path() / "a", data_home());
  a.unlock(MASTER);
  a.keys({"C"});
  a.see("Scan complete.", 60s);

  // A fills the key down while the servers hold every key change; B writes meanwhile.
  hold(fleet, "setpriv");
  a.keys({"Home", "Down", "A"});
  a.see("Add 'ops::laptop' to alice on 3 server(s)?");
  a.keys({"y"});
  Interface b(dir_.path() / "b", data_home());
  b.unlock(MASTER);
  b.keys({"*"});
  a.see("The store was changed by another program; reloaded.");
  EXPECT_EQ(count_of(a.screen(), "[x]"), 0u) << "the key changes were not held";
  release(fleet, "setpriv");
  a.see_count("[x]", 3, 60s);

  // A scans while the servers hold it; B writes meanwhile; the new account arrives.
  for (std::size_t i = 0; i < fleet.size(); ++i) fleet[i].add_account({.name = "bob"});
  hold(fleet, "uname");
  a.keys({"C"});
  a.see("Scanning");
  b.keys({"*"});
  a.see("The store was changed by another program; reloaded.");
  EXPECT_EQ(count_of(a.screen(), "bob"), 0u) << "the scan was not held";
  release(fleet, "uname");
  a.see("Scan complete.", 60s);
  a.see_count("bob", 3, 20s);

  // B changes the master password: A drops its key and asks for the new one.
  b.keys({"s", "m"});
  b.see("New master password");
  b.type(NEW_MASTER);
  b.keys({"Enter"});
  b.see("Repeat master password");
  b.type(NEW_MASTER);
  b.keys({"Enter"});
  b.see("Master password changed.");
  a.see("The master password was changed by another program — enter the new one (Esc quits).");
  a.type(NEW_MASTER);
  a.keys({"Enter"});
  a.see("Unlocked.");
  a.quit();
  b.keys({"Escape"});
  b.see("Servers");
  b.quit();

  // The store and the servers agree.
  const std::string line = std::string("ssh-ed25519 ") + BODY + " ops@laptop\n";
  store::Store store = open_store();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fleet[i].read_file("/home/alice/.ssh/authorized_keys"), line);
    const auto accounts = stored_accounts(store, ids[i]);
    ASSERT_TRUE(accounts.contains("alice") && accounts.contains("bob"));
    EXPECT_EQ(accounts.at("alice"), std::vector<std::string>{BODY});
  }
  auto key = vault::unlock_vault(store, NEW_MASTER);
  EXPECT_TRUE(key) << "the store opens with the new password";
}

// Every account name in `names` that starts with `prefix`.
std::size_t with_prefix(const std::vector<std::string>& names, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(
      names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
}

// `--export` run again and again while an interface stores a scan that replaced every account:
// each file holds, for each server, either the accounts before or those after, never a mix.
TEST_F(StoreAndServers, ExportsDuringAScanHoldEachServerWhole) {
  constexpr int ACCOUNTS = 30;
  Fleet fleet(3);
  const std::string make = R"sh(for i in $(seq "$2"); do useradd -m "$1-$i"; done)sh";
  const std::string drop = R"sh(for i in $(seq "$2"); do userdel -r "$1-$i" 2>/dev/null; done)sh";
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].run(make, {"old", std::to_string(ACCOUNTS)});
    fleet[i].write_file("/usr/local/sbin/uname", HELD_COMMAND, "755");
  }
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      ASSERT_TRUE(store::insert_server(store, *tab, "srv-" + std::string(1, char('a' + i)),
                                       fleet[i].address()));
    }
    ASSERT_TRUE(vault::set_master_password(store, MASTER));
  }
  Interface a(dir_.path() / "a", data_home());
  a.unlock(MASTER);
  a.keys({"C"});
  a.see("Scan complete.", 60s);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].run(drop, {"old", std::to_string(ACCOUNTS)});
    fleet[i].run(make, {"new", std::to_string(ACCOUNTS)});
  }

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.emplace_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + data_home().string());
  std::vector<const char*> envp;
  for (const std::string& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  util::ProcessOptions options;
  options.envp = envp.data();
  options.timeout = 60s;
  const fs::path file = dir_.path() / "export.toml";
  // Exports until every server holds the new accounts, at least one before the scan is let go.
  hold(fleet, "uname");
  a.keys({"C"});
  a.see("Scanning");
  int exports = 0;
  int mixed = 0;
  for (bool all_new = false; !all_new && exports < 500; ++exports) {
    if (exports == 1) release(fleet, "uname");
    auto run = util::run_process({TARNWICK_BINARY, "--export", file.string()}, "", options);
    ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error().chain());
    auto dump = transfer::read_export_file(file);
    ASSERT_TRUE(dump) << dump.error().chain();
    ASSERT_EQ(dump->tabs.size(), 1u);
    all_new = true;
    for (const transfer::ServerDump& server : dump->tabs[0].servers) {
      std::vector<std::string> names;
      for (const transfer::UserDump& user : server.users) names.push_back(user.name);
      const std::size_t old_ones = with_prefix(names, "old-");
      const std::size_t new_ones = with_prefix(names, "new-");
      const bool whole =
          (old_ones == ACCOUNTS && new_ones == 0) || (old_ones == 0 && new_ones == ACCOUNTS);
      if (!whole) {
        ++mixed;
        ADD_FAILURE() << server.ssh_hostname << ": " << old_ones << " old, " << new_ones
                      << " new accounts in export " << exports;
      }
      all_new = all_new && new_ones == ACCOUNTS;
    }
  }
  EXPECT_EQ(mixed, 0);
  EXPECT_LT(exports, 500) << "the scan's accounts never reached the store";
  a.see("Scan complete.", 60s);
  a.quit();
}

// ssh processes here whose command line mentions the text.
std::vector<std::string> ssh_processes_mentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.starts_with("ssh ") && cmdline.find(text) != std::string::npos) {
      found.push_back(pid + ": " + cmdline);
    }
  }
  return found;
}

// SIGTERM, SIGHUP, SIGINT and SIGQUIT during a scan that the server holds: the program ends as
// q does with 128 + the signal, no ssh of it is left here and no script of it on the server.
TEST_F(StoreAndServers, AnEndingSignalDuringAScanLeavesNothingRunning) {
  Fleet fleet(1);
  fleet[0].write_file("/usr/local/sbin/uname", HELD_COMMAND, "755");
  {
    store::Store store = open_store();
    auto tab = store::create_tab(store, "default");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(store::insert_server(store, *tab, "srv-a", fleet[0].address()));
    ASSERT_TRUE(vault::set_master_password(store, MASTER));
  }
  hold(fleet, "uname");
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Interface a(dir_.path() / ("signal-" + std::to_string(sig)), data_home());
    a.unlock(MASTER);
    a.keys({"Home", "c"});
    a.see("Scanning");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (script_processes(fleet[0]).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(script_processes(fleet[0]), std::vector<std::string>{})
        << "the scan never reached the server";
    ASSERT_EQ(::kill(a.program(), sig), 0);
    EXPECT_EQ(a.exit_status(), 128 + sig);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(ssh_processes_mentioning(fleet[0].address()), std::vector<std::string>{});
    EXPECT_EQ(script_processes(fleet[0]), std::vector<std::string>{});
  }
}

// The same for `tarnwick scan` on a terminal: its ssh runs end with it, and the results that
// came in before the signal are stored.
TEST_F(StoreAndServers, AnEndingSignalDuringACommandLineScanLeavesNothingRunning) {
  Fleet fleet(2);
  fleet[1].write_file("/usr/local/sbin/uname", HELD_COMMAND, "755");
  hold(fleet, "uname");
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const fs::path data = dir_.path() / ("scan-data-" + std::to_string(sig));
    fs::create_directories(data / "tarnwick");
    fs::permissions(data / "tarnwick", fs::perms::owner_all);
    std::int64_t quick = 0;
    {
      auto store = store::Store::open_file(data / "tarnwick" / "tarnwick.db");
      ASSERT_TRUE(store);
      auto tab = store::create_tab(*store, "default");
      ASSERT_TRUE(tab);
      auto id = store::insert_server(*store, *tab, "srv-quick", fleet[0].address());
      ASSERT_TRUE(id);
      quick = *id;
      ASSERT_TRUE(store::insert_server(*store, *tab, "srv-held", fleet[1].address()));
    }
    Interface scan(dir_.path() / ("scan-signal-" + std::to_string(sig)), data, {"scan"});
    scan.see("Scanning: 1 of 2 servers", 30s);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (script_processes(fleet[1]).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(script_processes(fleet[1]), std::vector<std::string>{});
    ASSERT_EQ(::kill(scan.program(), sig), 0);
    EXPECT_EQ(scan.exit_status(), 128 + sig);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(ssh_processes_mentioning(fleet[1].address()), std::vector<std::string>{});
    EXPECT_EQ(script_processes(fleet[1]), std::vector<std::string>{});
    auto store = store::Store::open_file(data / "tarnwick" / "tarnwick.db");
    ASSERT_TRUE(store);
    EXPECT_TRUE(stored_accounts(*store, quick).contains("root")) << "the result in before is kept";
  }
}

}  // namespace
}  // namespace tarnwick::fleet
