// The commands for scripts as the real binary against real servers: `scan` stores what the
// interface's scan would, and `report` and `where` then print what the store holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/tmux.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "store/key_parts.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Written with a trailing newline into the password files that scan and revoke read; the audit-log
// check requires that it never appears in any log line.
constexpr const char* MASTER = "scripted master";
// The real sudo password of deploy on srv-c, and also the secret sealed into the "sudo" tab, so a
// scan of that tab can only succeed if the sealed value is unsealed and used.
constexpr const char* SUDO_PASSWORD = "deploy's sudo";
// Nothing listens there: the harness servers start at 127.0.0.10.
constexpr const char* UNREACHABLE = "127.0.0.250";
// Stored in the keyring under the name "laptop" and held by alice on srv-a and srv-c, so these are
// the two holders that where and revoke must find.
constexpr const char* LAPTOP =
    "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";
// Held only by alice on srv-a and never put in the keyring, so the report must give it a null name
// and revoke must leave its line untouched.
constexpr const char* STRANGER =
    "AAAAC3NzaC1lZDI1NTE5AAAAIFN0cmFuZ2VyS2V5Rm9yU2NyaXB0Q29tbWFuZFRlc3Q=";

// Each test gets its own temporary directory holding both the data home and the state home, so the
// binary and the test share one store and one audit log that no other test sees.
class ScriptCommandsOnServers : public FleetTest {
 protected:
  fs::path data_home() const { return dir_.path() / "data"; }

  // A fresh Store is opened on every call, so each read-back sees what the binary last wrote; a
  // failure throws with the error chain instead of asserting, which ends the test with an
  // exception.
  store::Store open_store() {
    fs::create_directories(data_home() / "tarnwick");
    fs::permissions(data_home() / "tarnwick", fs::perms::owner_all);
    auto opened = store::Store::open_file(data_home() / "tarnwick" / "tarnwick.db");
    if (!opened) throw std::runtime_error(opened.error().chain());
    return std::move(*opened);
  }

  // Copies the test's environment but drops any existing XDG_DATA_HOME and XDG_STATE_HOME and
  // points both into the temporary directory, so the binary never opens the user's real store or
  // log.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_STATE_HOME=")) {
        env.push_back(entry);
      }
    }
    env.push_back("XDG_DATA_HOME=" + data_home().string());
    env.push_back("XDG_STATE_HOME=" + (dir_.path() / "state").string());
    return env;
  }

  // argv starts with the built binary and then the given arguments; stdin is empty, and a nonzero
  // exit of the binary comes back in the result for the test to check rather than as an exception.
  util::ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TARNWICK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> env = environment();
    std::vector<const char*> envp;
    for (const std::string& entry : env) envp.push_back(entry.c_str());
    // The environment array passed to the child must end in a null pointer; the pointers stay
    // valid because env lives until run returns.
    envp.push_back(nullptr);
    util::ProcessOptions options;
    options.envp = envp.data();
    // No controlling terminal, as under cron: nothing can be asked.
    options.new_session = true;
    auto result = util::run_process(argv, "", options);
    if (!result) throw std::runtime_error(result.error().chain());
    return *result;
  }

  // Every call writes to the same path, so a later password file replaces the earlier one; the
  // mode is set after writing, for example 0644 for the open-file refusal.
  fs::path password_file(std::string_view content, fs::perms mode) {
    const fs::path path = dir_.path() / "master";
    std::ofstream(path) << content;
    fs::permissions(path, mode);
    return path;
  }

  // Tabs "root" (srv-a, srv-b, the unreachable address), "sudo" (srv-c through the sudo
  // account, with the tab's sealed password) and "nopass" (srv-c again, sudo without any
  // password). The keyring holds the laptop key, which alice has on srv-a and srv-c.
  void seed(Fleet& fleet) {
    // alice on srv-a holds two keys, so a revoke must drop exactly one line and keep the other
    // byte for byte.
    fleet[0].add_account({.name = "alice",
                          .authorized_keys = {std::string("ssh-ed25519 ") + LAPTOP + " a@l",
                                              std::string("ssh-ed25519 ") + STRANGER + " who"}});
    fleet[1].add_account({.name = "bob"});
    // deploy can log in and use sudo with SUDO_PASSWORD, which matches the secret sealed into the
    // "sudo" tab below.
    fleet[2].add_account(
        {.name = "deploy", .login = true, .sudo = true, .password = SUDO_PASSWORD});
    fleet[2].add_account(
        {.name = "alice", .authorized_keys = {std::string("ssh-ed25519 ") + LAPTOP + " a@l"}});
    store::Store store = open_store();
    // The returned key is what seals the tab's sudo password; scan later unlocks the vault with
    // MASTER read from the password file.
    auto key = vault::set_master_password(store, MASTER);
    ASSERT_TRUE(key);
    auto root = store::create_tab(store, "root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(store::insert_server(store, *root, "srv-a", fleet[0].address()));
    ASSERT_TRUE(store::insert_server(store, *root, "srv-b", fleet[1].address()));
    // A server at the unreachable address makes every full scan end with exit code 1 while the
    // other servers still succeed.
    ASSERT_TRUE(store::insert_server(store, *root, "gone", UNREACHABLE));
    auto sudo = store::create_tab(store, "sudo");
    ASSERT_TRUE(sudo);
    ASSERT_TRUE(store::set_tab_user(store, *sudo, "deploy"));
    ASSERT_TRUE(store::set_tab_sudo(store, *sudo, true));
    auto sealed = vault::seal_secret(*key, SUDO_PASSWORD);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(store::set_tab_sudo_password(store, *sudo, *sealed));
    ASSERT_TRUE(store::insert_server(store, *sudo, "srv-c", fleet[2].address()));
    auto nopass = store::create_tab(store, "nopass");
    ASSERT_TRUE(nopass);
    ASSERT_TRUE(store::set_tab_user(store, *nopass, "deploy"));
    ASSERT_TRUE(store::set_tab_sudo(store, *nopass, true));
    // The same server again, under a sudo tab that has no password; scan must report it as skipped
    // and store no accounts under srv-c-again.
    ASSERT_TRUE(store::insert_server(store, *nopass, "srv-c-again", fleet[2].address()));
    ASSERT_TRUE(store::insert_key(store, "laptop", "ssh-ed25519", LAPTOP, "a@l"));
  }

  // host → account → key bodies, as stored, and host → scan error.
  struct Stored {
    // host name to account name to the set of key bodies; sets make the comparisons independent of
    // order.
    std::map<std::string, std::map<std::string, std::set<std::string>>> keys;
    // Every loaded server gets an entry, empty when no scan error is stored, so a missing host and
    // a clean host differ.
    std::map<std::string, std::optional<std::string>> errors;
  };
  Stored stored() {
    Stored result;
    store::Store store = open_store();
    auto servers = store::load_all_servers(store);
    if (!servers) throw std::runtime_error(servers.error().chain());
    for (const store::Server& server : *servers) {
      result.errors[server.ssh_hostname] = server.scan_error;
      auto users = store::load_users(store, server.id);
      if (!users) throw std::runtime_error(users.error().chain());
      for (const store::User& user : *users) {
        auto& bodies = result.keys[server.ssh_hostname][user.name];
        auto keys = store::load_authorized_keys(store, user.id);
        if (!keys) throw std::runtime_error(keys.error().chain());
        for (const store::AuthorizedKey& key : *keys) bodies.insert(std::string(key.body()));
      }
    }
    return result;
  }

  tarnwick::testing::TempDir dir_;
};

TEST_F(ScriptCommandsOnServers, ScanStoresWhatReportAndWherePrint) {
  Fleet fleet(3);
  seed(fleet);
  const fs::path master =
      password_file(std::string(MASTER) + "\n", fs::perms::owner_read | fs::perms::owner_write);
  auto scan = run({"scan", "--format", "json", "--password-file", master.string()});
  // Exit code 1 comes from the one failed server, "gone"; the other outcomes are still printed as
  // JSON on stdout.
  EXPECT_EQ(scan.exit_code, 1) << "the unreachable server failed\n" << scan.err;
  const json scanned = json::parse(scan.out);
  std::map<std::string, std::string> outcomes;
  for (const json& tab : scanned.at("tabs")) {
    for (const json& server : tab.at("servers")) {
      const std::string where =
          tab.at("name").get<std::string>() + "/" + server.at("host").get<std::string>();
      outcomes[where] = server.at("outcome").get<std::string>();
      // The error field is null exactly when the outcome is "ok", so both "failed" and "skipped"
      // must carry an error.
      EXPECT_EQ(server.at("error").is_null(), outcomes[where] == "ok") << where;
    }
  }
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{"root/srv-a", "ok"},
                                                          {"root/srv-b", "ok"},
                                                          {"root/gone", "failed"},
                                                          {"sudo/srv-c", "ok"},
                                                          {"nopass/srv-c-again", "skipped"}}));

  const Stored after = stored();
  EXPECT_EQ(after.keys.at("srv-a").at("alice"), (std::set<std::string>{LAPTOP, STRANGER}));
  EXPECT_TRUE(after.keys.at("srv-b").contains("bob"));
  EXPECT_EQ(after.keys.at("srv-c").at("alice"), std::set<std::string>{LAPTOP});
  EXPECT_TRUE(after.errors.at("gone").has_value());
  EXPECT_FALSE(after.errors.at("srv-a").has_value());
  EXPECT_FALSE(after.keys.contains("srv-c-again")) << "a skipped server is not scanned";

  // The report holds exactly the stored accounts and keys, named by the keyring.
  auto report = run({"report", "--format", "json"});
  ASSERT_EQ(report.exit_code, 0) << report.err;
  // Built from the stored bodies; a reported fingerprint that is not in the store looks up an
  // empty body here and so makes the comparison below fail.
  std::map<std::string, std::string> bodies;  // by fingerprint
  for (const auto& [host, accounts] : after.keys) {
    for (const auto& [account, keys] : accounts) {
      for (const std::string& body : keys) bodies[*store::sha256_fingerprint(body)] = body;
    }
  }
  Stored reported;
  const json report_json = json::parse(report.out);
  for (const json& tab : report_json.at("tabs")) {
    for (const json& server : tab.at("servers")) {
      const std::string host = server.at("host").get<std::string>();
      reported.errors[host] = server.at("scan_error").is_null()
                                  ? std::nullopt
                                  : std::optional(server.at("scan_error").get<std::string>());
      // The state is "error" exactly when a scan error is reported, otherwise "ok".
      EXPECT_EQ(server.at("state").get<std::string>(), reported.errors[host] ? "error" : "ok");
      for (const json& account : server.at("accounts")) {
        auto& held = reported.keys[host][account.at("name").get<std::string>()];
        for (const json& key : account.at("keys")) {
          const std::string body = bodies[key.at("fingerprint").get<std::string>()];
          held.insert(body);
          // Only keys in the keyring have names; every other key, such as STRANGER, must be
          // reported with a null name.
          if (body == LAPTOP) {
            EXPECT_EQ(key.at("name"), "laptop");
          } else {
            EXPECT_TRUE(key.at("name").is_null()) << body;
          }
        }
      }
    }
  }
  // Report and store must agree on every host, account, key and scan error, not just contain each
  // other.
  EXPECT_EQ(reported.keys, after.keys);
  EXPECT_EQ(reported.errors, after.errors);

  // Where names the two accounts holding the laptop key, by its fingerprint.
  auto where = run({"where", *store::sha256_fingerprint(LAPTOP), "--format", "json"});
  ASSERT_EQ(where.exit_code, 0) << where.err;
  std::set<std::string> holders;
  const json where_json = json::parse(where.out);
  for (const json& key : where_json.at("keys")) {
    for (const json& holder : key.at("holders")) {
      holders.insert(holder.at("server").get<std::string>() + ":" +
                     holder.at("account").get<std::string>());
    }
  }
  // Exactly the two alices; srv-c-again was never scanned, so the shared server is listed only
  // once.
  EXPECT_EQ(holders, (std::set<std::string>{"srv-a:alice", "srv-c:alice"}));
}

TEST_F(ScriptCommandsOnServers, ScanRefusesAnOpenPasswordFileAWrongPasswordAndARunningInterface) {
  Fleet fleet(3);
  seed(fleet);
  // seed does not scan, so this read is empty, as the last assertion of the test checks.
  const auto before = stored();

  const fs::path open =
      password_file(std::string(MASTER) + "\n", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
  auto refused = run({"scan", "--password-file", open.string()});
  // Exit code 2 for a password file readable by others, with the mode named on stderr and nothing
  // on stdout.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("has mode 0644"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");

  const fs::path wrong = password_file("not it\n", fs::perms::owner_read | fs::perms::owner_write);
  auto rejected = run({"scan", "--password-file", wrong.string()});
  // A wrong master password gives exit code 1 and exactly this message on stderr.
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_EQ(rejected.err, "Error: wrong master password\n");

  // A tab without sudo needs no password at all.
  auto root_only = run({"scan", "--tab", "root"});
  // Exit code 1 again because "gone" is in the root tab; no sudo tab is scanned, so srv-c never
  // shows up in the output.
  EXPECT_EQ(root_only.exit_code, 1) << root_only.err;
  EXPECT_NE(root_only.out.find("root/srv-a ("), std::string::npos) << root_only.out;
  EXPECT_EQ(root_only.out.find("srv-c"), std::string::npos) << root_only.out;

  // While an interface runs on the store, the scan is refused and writes nothing.
  const auto after_root_scan = stored();
  {
    fs::create_directories(dir_.path() / "tmux");
    e2e::TmuxSession tmux(dir_.path() / "tmux");
    e2e::SessionOptions options;
    options.command = {TARNWICK_BINARY};
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // HOME and XDG_DATA_HOME point the interface at the same store the scan uses; XDG_STATE_HOME
    // is not passed here.
    options.env = {{"HOME", home}, {"XDG_DATA_HOME", data_home().string()}, {"ENV", ""}};
    ASSERT_TRUE(tmux.start(options));
    // The master password prompt shows the interface is running on the store; on timeout the
    // screen and the exit status are printed.
    ASSERT_TRUE(tmux.wait_for_text("Master password", 20s))
        << tmux.last_screen() << " exit " << tmux.wait_for_exit(1s);
    auto locked = run({"scan", "--tab", "root"});
    // Exit code 3 means the store is in use by the interface; nothing is printed on stdout and
    // nothing is written.
    EXPECT_EQ(locked.exit_code, 3);
    EXPECT_NE(locked.err.find("tarnwick is running on this store"), std::string::npos)
        << locked.err;
    EXPECT_EQ(locked.out, "");
    // Escape at the prompt must close the interface with status 0 before the store is read again.
    ASSERT_TRUE(tmux.send_keys({"Escape"}));
    EXPECT_EQ(tmux.wait_for_exit(), 0);
  }
  const auto after_refusals = stored();
  EXPECT_EQ(after_refusals.keys, after_root_scan.keys);
  EXPECT_EQ(after_refusals.errors, after_root_scan.errors);
  EXPECT_FALSE(after_refusals.keys.contains("srv-c")) << "no refused scan reached the sudo tab";
  EXPECT_TRUE(before.keys.empty());
}

TEST_F(ScriptCommandsOnServers, RevokeTakesTheKeyFromEveryHolderAndTellsTheAuditLog) {
  Fleet fleet(3);
  seed(fleet);
  const fs::path master =
      password_file(std::string(MASTER) + "\n", fs::perms::owner_read | fs::perms::owner_write);
  // The scan fills the store with the holders that revoke acts on; exit code 1 comes from "gone".
  ASSERT_EQ(run({"scan", "--password-file", master.string()}).exit_code, 1);
  const std::string a_before = fleet[0].read_file("/home/alice/.ssh/authorized_keys");

  // Without --yes and without a terminal to ask on, nothing is done.
  auto unasked = run({"revoke", "laptop", "--password-file", master.string()});
  // With new_session there is no terminal to ask on, so without --yes the command exits with 2,
  // names --yes and leaves the files as they were.
  EXPECT_EQ(unasked.exit_code, 2) << unasked.err;
  EXPECT_NE(unasked.err.find("--yes"), std::string::npos) << unasked.err;
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), a_before);

  auto revoke =
      run({"revoke", "laptop", "--yes", "--password-file", master.string(), "--format", "json"});
  EXPECT_EQ(revoke.exit_code, 0) << revoke.err;
  // The human summary goes to stderr while the JSON result goes to stdout.
  EXPECT_NE(revoke.err.find("Revoked 'laptop' from 2 account(s) on 2 server(s)."),
            std::string::npos)
      << revoke.err;
  const json revoked = json::parse(revoke.out);
  EXPECT_EQ(revoked.at("key").at("fingerprint"), *store::sha256_fingerprint(LAPTOP));
  std::set<std::string> outcomes;
  for (const json& account : revoked.at("accounts")) {
    outcomes.insert(account.at("server").get<std::string>() + ":" +
                    account.at("account").get<std::string>() + ":" +
                    account.at("outcome").get<std::string>());
  }
  // Only scanned holders are revoked: srv-c-again stored no accounts and "gone" was never reached.
  EXPECT_EQ(outcomes, (std::set<std::string>{"srv-a:alice:revoked", "srv-c:alice:revoked"}));

  // Only the laptop's line went; the other key of srv-a's alice is kept byte for byte.
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"),
            std::string("ssh-ed25519 ") + STRANGER + " who\n");
  // An empty file, because the laptop line was the only line alice had on srv-c.
  EXPECT_EQ(fleet[2].read_file("/home/alice/.ssh/authorized_keys"), "");
  const Stored after = stored();
  EXPECT_EQ(after.keys.at("srv-a").at("alice"), std::set<std::string>{STRANGER});
  // The store follows the servers: srv-c's alice is still stored, but with no keys.
  EXPECT_TRUE(after.keys.at("srv-c").at("alice").empty());

  // Each removal was told before it was queued, and again when it was done.
  std::ifstream log(dir_.path() / "state" / "tarnwick" / "audit.log");
  // Each server maps to its outcomes in the order they were logged, so the order of queued and ok
  // is checked too.
  std::map<std::string, std::vector<std::string>> told;  // server → outcomes in order
  for (std::string line; std::getline(log, line);) {
    // No log line may contain the whole key body, the sudo password or the master password.
    EXPECT_EQ(line.find(LAPTOP), std::string::npos) << "no whole key in the log";
    EXPECT_EQ(line.find(SUDO_PASSWORD), std::string::npos);
    EXPECT_EQ(line.find(MASTER), std::string::npos);
    // Each log line must be one JSON object for a key removal of the laptop key's fingerprint.
    const json entry = json::parse(line);
    EXPECT_EQ(entry.at("action"), "key-remove");
    EXPECT_EQ(entry.at("fingerprint"), *store::sha256_fingerprint(LAPTOP));
    told[entry.at("server").get<std::string>()].push_back(entry.at("outcome").get<std::string>());
  }
  const std::vector<std::string> queued_then_ok{"queued", "ok"};
  // Exactly two entries for each holder, "queued" before "ok", and no entry for any other server.
  EXPECT_EQ(told, (std::map<std::string, std::vector<std::string>>{{"srv-a", queued_then_ok},
                                                                   {"srv-c", queued_then_ok}}));
}

}  // namespace
}  // namespace tarnwick::fleet
