#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "store/ingest.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

// Key files as bytes on real servers: every file is read back on the server, byte for byte.
// NUL bytes, Latin-1 comments and session locales; key files sshd reads besides
// authorized_keys; FIFOs; an account that races the scripts with links, and one that appends
// while a key is removed.
namespace tarnwick::fleet {
namespace {

using namespace executor;
using namespace std::chrono_literals;

constexpr const char* KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyToRemove ops@laptop";
constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIKeyToRemove";
constexpr const char* KEEP = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABKeep keep@host";

// The session locales a login may bring (ssh forwards LANG by default), set before the script.
const std::vector<std::string> SESSIONS = {"export LANG=C.UTF-8\n", "export LC_ALL=C.UTF-8\n",
                                           "export LC_ALL=C\n"};

JobEvent key_job(const Server& server, const std::string& account, bool add,
                 const std::string& session = "") {
  return run_key_job(
      {{1, server.address(), "root", {}},
       session + (add ? add_key_script(account, KEY) : remove_key_script(account, BODY)), account,
       BODY, add, {}});
}

std::string failure_of(const JobEvent& event) {
  if (const auto* f = std::get_if<KeyFailed>(&event)) return f->message;
  return "";
}

ScanReport scan(const Server& server, const std::string& session = "") {
  auto out = run_remote(command_for(server, session + scan_script(false)));
  EXPECT_TRUE(out) << out.error().chain();
  if (!out) return {};
  EXPECT_NE(out->out.find("TARNWICK_DONE"), std::string::npos) << out->err;
  return parse_scan_output(out->out);
}

const ReportedUser* find_user(const ScanReport& report, const std::string& name) {
  for (const auto& user : report.users) {
    if (user.name == name) return &user;
  }
  return nullptr;
}

bool unreadable(const ScanReport& report, const std::string& name) {
  return std::find(report.unreadable.begin(), report.unreadable.end(), name) !=
         report.unreadable.end();
}

// Writes the file as the account would have it: its own, mode 600.
void put_key_file(const Server& server, const std::string& account, const std::string& path,
                  const std::string& bytes) {
  server.run(R"sh(set -eu
install -d -m 700 -o "$1" -g "$1" "$(dirname -- "$2")"
cat > "$2"
chown "$1": "$2"
chmod 600 "$2"
)sh",
             {account, path}, bytes);
}

// The processes of the server other than sshd and this look itself.
std::string stray_processes(const Server& server) {
  return server.run(
      "ps -e -o pid=,ppid=,args= | awk -v me=$$ '$1 != me && $2 != me && $3 !~ /sshd/'");
}

class FleetKeyBytes : public FleetTest {};

// Removing one key leaves every other byte, whatever the session's locale: a file holding a NUL
// byte is never rewritten (the job fails, the file is as it was), and a Latin-1 comment line
// stays. The same files scanned: the NUL file is unknown, the Latin-1 one is read.
TEST_F(FleetKeyBytes, RemovalKeepsEveryOtherByteUnderAnyLocale) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice"});
  const std::string ak = "/home/alice/.ssh/authorized_keys";
  const std::string latin1_line =
      "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABLatin Ren\xe9 M\xfcller \xab"
      "ancien\xbb\n";
  const std::string nul_line = std::string("# stray\0bytes\n", 14);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> after;  // what a successful removal leaves; none: it must fail
  };
  const std::vector<Case> cases = {
      {"nul", std::string(KEEP) + "\n" + KEY + "\n" + nul_line + latin1_line, std::nullopt},
      {"nul-in-key", std::string(KEY) + std::string(" x\0y\n", 5) + KEEP + "\n", std::nullopt},
      {"latin1", latin1_line + KEY + "\n" + KEEP + "\r\n\xff\xfe\n",
       latin1_line + KEEP + "\r\n\xff\xfe\n"},
      {"latin1-last", std::string(KEEP) + "\n" + latin1_line + KEY,
       std::string(KEEP) + "\n" + latin1_line},
  };
  for (const std::string& session : SESSIONS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + session);
      put_key_file(server, "alice", ak, c.bytes);
      const ScanReport report = scan(server, session);
      ASSERT_TRUE(find_user(report, "alice"));
      if (c.after) {
        EXPECT_FALSE(unreadable(report, "alice"));
        EXPECT_EQ(find_user(report, "alice")->key_lines.size(), 3u);
      } else {
        EXPECT_TRUE(unreadable(report, "alice"));
      }

      const JobEvent event = key_job(server, "alice", false, session);
      const std::string now = server.read_file(ak);
      if (c.after) {
        ASSERT_TRUE(std::holds_alternative<KeyOk>(event)) << failure_of(event);
        EXPECT_EQ(now, *c.after);
      } else {
        ASSERT_TRUE(std::holds_alternative<KeyFailed>(event));
        EXPECT_NE(failure_of(event).find("holds a NUL byte"), std::string::npos)
            << failure_of(event);
        EXPECT_EQ(now, c.bytes);
      }
      EXPECT_EQ(server.run("stat -c '%U %a' \"$1\"", {ak}), "alice 600\n");
      EXPECT_EQ(server.run("ls -A /home/alice/.ssh"), "authorized_keys\n");

      // An add appends the line on a line of its own and keeps the rest, NUL bytes and all.
      put_key_file(server, "alice", ak, c.bytes);
      const JobEvent add = key_job(server, "alice", true, session);
      ASSERT_TRUE(std::holds_alternative<KeyOk>(add)) << failure_of(add);
      const std::string added = server.read_file(ak);
      const bool has_line = c.bytes.starts_with(std::string(KEY) + "\n") ||
                            c.bytes.find(std::string("\n") + KEY + "\n") != std::string::npos ||
                            c.bytes.ends_with(std::string("\n") + KEY);
      if (has_line) {
        EXPECT_EQ(added, c.bytes);
      } else {
        const std::string sep = c.bytes.empty() || c.bytes.ends_with("\n") ? "" : "\n";
        EXPECT_EQ(added, c.bytes + sep + KEY + "\n");
      }
    }
  }
}

// No root file operation in a home the account controls: with neither setpriv nor runuser on
// the server, the scripts go through su, and an account swapping its key file and its .ssh for
// links to root's files during 30 adds and removes changes nothing of root's.
TEST_F(FleetKeyBytes, AccountSwappingLinksNeverReachesRootsFiles) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice", .authorized_keys = {KEEP}});
  // A private copy of setpriv starts the attack as alice; the scripts cannot find it.
  server.run(R"sh(set -eu
install -d -m 700 /root/tools
cp "$(command -v setpriv)" /root/tools/setpriv
for p in setpriv runuser; do
  while q=$(command -v "$p"); do rm -f "$q"; hash -r; done
done
)sh");
  ASSERT_EQ(server.run("command -v setpriv runuser || true"), "");
  ASSERT_NE(server.run("command -v su || true"), "");
  const auto protected_state = [&] {
    return fingerprint(server, "/root/.ssh") + fingerprint(server, "/etc/shadow") +
           fingerprint(server, "/etc");
  };
  const std::string before = protected_state();

  const std::string pid = server.run(R"sh(
cat > /tmp/swap.sh <<'EOF'
cd /home/alice
printf '%s\n' "$1" > keys
while [ ! -e /tmp/stop ]; do
  ln -sfn /root/.ssh/authorized_keys .ssh/link && mv -T .ssh/link .ssh/authorized_keys
  cp keys .ssh/copy && mv -T .ssh/copy .ssh/authorized_keys
  ln -sfn /etc/shadow .ssh/link && mv -T .ssh/link .ssh/authorized_keys
  mv -T .ssh real && ln -sfn /root/.ssh .ssh && rm -f .ssh && mv -T real .ssh
  mv -T .ssh real && ln -sfn /etc .ssh && rm -f .ssh && mv -T real .ssh
done
EOF
chmod 755 /tmp/swap.sh
setsid /root/tools/setpriv --reuid=alice --regid=alice --init-groups -- bash /tmp/swap.sh "$1" \
  </dev/null >/dev/null 2>&1 &
echo $!
)sh",
                                     {KEEP});
  int ok = 0;
  for (int i = 0; i < 30; ++i) {
    const JobEvent event = key_job(server, "alice", i % 2 == 0);
    if (std::holds_alternative<KeyOk>(event)) ++ok;
  }
  server.run("touch /tmp/stop; while kill -0 \"$1\" 2>/dev/null; do sleep 0.05; done",
             {std::string(util::trim(pid))});
  EXPECT_EQ(protected_state(), before);
  // The adds and removes that met a plain file did their work, as alice.
  std::cout << "[          ] " << ok << " of 30 changes succeeded during the attack\n";
  server.run(
      "rm -rf /home/alice/.ssh /home/alice/real; install -d -m 700 -o alice -g alice "
      "/home/alice/.ssh");
  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", true)));
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), std::string(KEY) + "\n");
  EXPECT_EQ(server.run("stat -c '%U %a' /home/alice/.ssh/authorized_keys"), "alice 600\n");
  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", false)));
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), "");
}

// Keys sshd would accept are never reported absent: a key after three million NUL bytes or
// behind a NUL inside its line leaves the account unknown (its stored keys stay), and a key in
// authorized_keys2 is reported with the others; a removal reaches it there.
TEST_F(FleetKeyBytes, KeysTheFileCouldHideAreUnknownOrPresent) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice", .authorized_keys = {KEY}});
  server.add_account({.name = "bob", .authorized_keys = {KEY}});
  server.add_account({.name = "carol", .authorized_keys = {KEEP}});
  server.add_account({.name = "dave"});

  testing::TempDir dir;
  auto store = store::Store::open_file(dir.path() / "store.db").value();
  const auto tab = store::create_tab(store, "default").value();
  const auto id = store::insert_server(store, tab, "web", server.address()).value();
  const auto ingest = [&](const ScanReport& report) {
    std::vector<store::ScannedAccount> accounts;
    std::vector<std::string_view> unread(report.unreadable.begin(), report.unreadable.end());
    for (const auto& user : report.users) {
      store::ScannedAccount account{user.name, {}};
      for (const auto& line : user.key_lines) {
        const auto words = util::split_whitespace(line);
        account.keys.push_back({words.size() > 1 ? words[1] : std::string_view(), line});
      }
      accounts.push_back(std::move(account));
    }
    ASSERT_TRUE(store::replace_accounts(store, id, accounts, unread));
  };
  const auto stored = [&](const std::string& name) {
    std::vector<std::string> lines;
    const auto users = store::load_users(store, id).value();
    for (const auto& user : users) {
      if (user.name != name) continue;
      const auto keys = store::load_authorized_keys(store, user.id).value();
      for (const auto& key : keys) lines.emplace_back(key.line());
    }
    return lines;
  };
  ingest(scan(server));
  ASSERT_EQ(stored("alice"), std::vector<std::string>{KEY});
  ASSERT_EQ(stored("bob"), std::vector<std::string>{KEY});

  server.run(R"sh(set -eu
{ head -c 3000000 /dev/zero; printf '%s\n' "$1"; } > /home/alice/.ssh/authorized_keys
printf '%s\0 hidden\n' "$1" > /home/bob/.ssh/authorized_keys
printf '%s\n' "$1" > /home/carol/.ssh/authorized_keys2
{ head -c 3000000 /dev/zero; printf '%s\n' "$1"; } > /home/dave/.ssh/authorized_keys
chown alice: /home/alice/.ssh/authorized_keys; chown bob: /home/bob/.ssh/authorized_keys
chown carol: /home/carol/.ssh/authorized_keys2; chown dave: /home/dave/.ssh/authorized_keys
)sh",
             {KEY});
  const ScanReport report = scan(server);
  for (const char* name : {"alice", "bob", "dave"}) {
    EXPECT_TRUE(unreadable(report, name)) << name;
    ASSERT_TRUE(find_user(report, name)) << name;
    EXPECT_TRUE(find_user(report, name)->key_lines.empty()) << name;
  }
  EXPECT_FALSE(unreadable(report, "carol"));
  ASSERT_TRUE(find_user(report, "carol"));
  EXPECT_EQ(find_user(report, "carol")->key_lines, (std::vector<std::string>{KEEP, KEY}));
  ingest(report);
  EXPECT_EQ(stored("alice"), std::vector<std::string>{KEY});
  EXPECT_EQ(stored("bob"), std::vector<std::string>{KEY});
  EXPECT_EQ(stored("carol"), (std::vector<std::string>{KEEP, KEY}));

  // The removal (what a fill-down runs on each server) reaches authorized_keys2 too.
  const std::string first_before = server.read_file("/home/carol/.ssh/authorized_keys");
  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "carol", false)));
  EXPECT_EQ(server.read_file("/home/carol/.ssh/authorized_keys2"), "");
  EXPECT_EQ(server.read_file("/home/carol/.ssh/authorized_keys"), first_before);
  // Where a file holds a NUL byte, the removal fails and changes nothing.
  const std::string bob_before = server.read_file("/home/bob/.ssh/authorized_keys");
  EXPECT_NE(failure_of(key_job(server, "bob", false)).find("holds a NUL byte"), std::string::npos);
  EXPECT_EQ(server.read_file("/home/bob/.ssh/authorized_keys"), bob_before);
}

// AuthorizedKeysFile as sshd has it: tokens expanded, a path outside the home written by root
// where only root can change that folder, an add writing to the first file only.
TEST_F(FleetKeyBytes, AuthorizedKeysFileOfTheDaemonIsFollowed) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice", .authorized_keys = {KEEP}});
  server.add_account({.name = "bob"});
  server.run(R"sh(set -eu
printf 'AuthorizedKeysFile /etc/ssh/keys/%%u %%h/.ssh/authorized_keys\n' >> /etc/ssh/sshd_config
install -d -m 755 /etc/ssh/keys
printf '%s\n' "$1" > /etc/ssh/keys/alice
chmod 644 /etc/ssh/keys/alice
)sh",
             {KEY});
  ASSERT_NE(server.run("sshd -T | grep -i '^authorizedkeysfile'"), "");
  const ScanReport report = scan(server);
  ASSERT_TRUE(find_user(report, "alice"));
  EXPECT_EQ(find_user(report, "alice")->key_lines, (std::vector<std::string>{KEY, KEEP}));

  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "bob", true)));
  EXPECT_EQ(server.read_file("/etc/ssh/keys/bob"), std::string(KEY) + "\n");
  EXPECT_EQ(server.run("stat -c '%U %a' /etc/ssh/keys/bob"), "root 644\n");
  EXPECT_EQ(server.read_file("/home/bob/.ssh/authorized_keys"), "");

  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", false)));
  EXPECT_EQ(server.read_file("/etc/ssh/keys/alice"), "");
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), std::string(KEEP) + "\n");
  EXPECT_EQ(server.run("stat -c '%U %a' /etc/ssh/keys/alice"), "root 644\n");
}

// A FIFO as a key file, or a link to one in the account's own home, is never opened: the scan
// takes its usual time, names both accounts unknown, and leaves no process behind. An account
// putting a FIFO in place of its file during the scans costs them at most a reader's deadline.
// Both ways of reading: the one perl process, and without perl one reader per account.
TEST_F(FleetKeyBytes, FifoKeyFilesNeitherBlockNorLinger) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice"});
  server.add_account({.name = "bob"});
  server.add_account({.name = "carol", .authorized_keys = {KEEP}});
  server.add_account({.name = "eve", .authorized_keys = {KEEP}});
  const auto timed_scan = [&](ScanReport& report) {
    const auto start = std::chrono::steady_clock::now();
    report = scan(server);
    return std::chrono::steady_clock::now() - start;
  };
  ScanReport report;
  const auto usual = std::max(timed_scan(report), timed_scan(report));
  server.run(R"sh(set -eu
rm /home/alice/.ssh/authorized_keys
setpriv --reuid=alice --regid=alice --init-groups mkfifo /home/alice/.ssh/authorized_keys
setpriv --reuid=bob --regid=bob --init-groups mkfifo /home/bob/pipe
rm /home/bob/.ssh/authorized_keys
setpriv --reuid=bob --regid=bob --init-groups ln -s /home/bob/pipe /home/bob/.ssh/authorized_keys
cat > /tmp/fifo.sh <<'EOF'
cd /home/eve/.ssh
cp authorized_keys keys
while [ ! -e /tmp/stop ]; do
  mkfifo pipe && mv -T pipe authorized_keys
  cp keys copy && mv -T copy authorized_keys
done
EOF
chmod 755 /tmp/fifo.sh
)sh");
  for (const char* way : {"perl", "one reader per account"}) {
    SCOPED_TRACE(way);
    if (way != std::string("perl")) {
      server.run("while q=$(command -v perl); do rm -f \"$q\"; hash -r; done");
    }
    // A reader that opened a FIFO would be ended only at its deadline, seconds later.
    EXPECT_LT(timed_scan(report), usual + 4s);
    EXPECT_TRUE(unreadable(report, "alice"));
    EXPECT_TRUE(unreadable(report, "bob"));
    ASSERT_TRUE(find_user(report, "carol"));
    EXPECT_EQ(find_user(report, "carol")->key_lines, std::vector<std::string>{KEEP});
    EXPECT_EQ(stray_processes(server), "");

    // eve puts a FIFO and a regular file in turn in its place: the file is always there.
    const std::string pid = server.run(R"sh(rm -f /tmp/stop
setsid setpriv --reuid=eve --regid=eve --init-groups -- bash /tmp/fifo.sh </dev/null >/dev/null 2>&1 &
echo $!
)sh");
    for (int i = 0; i < 5; ++i) {
      EXPECT_LT(timed_scan(report), usual + 9s);
      ASSERT_TRUE(find_user(report, "eve"));
      if (!unreadable(report, "eve")) {
        EXPECT_EQ(find_user(report, "eve")->key_lines, std::vector<std::string>{KEEP});
      }
    }
    server.run("touch /tmp/stop; while kill -0 \"$1\" 2>/dev/null; do sleep 0.05; done",
               {std::string(util::trim(pid))});
    EXPECT_EQ(stray_processes(server), "");
  }
}

// The owner appends 1,000 lines while the key is added and removed again and again: a removal
// renames only over the file it read, and what still reaches the old file through the rename is
// carried over, so no appended line is lost.
TEST_F(FleetKeyBytes, RemovalRacingAppendsLosesNoLine) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice", .authorized_keys = {KEEP}});
  std::thread appender([&] {
    server.run(R"sh(set -eu
setpriv --reuid=alice --regid=alice --init-groups -- bash -c '
for i in $(seq 1000); do
  printf "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAppended%s line%s\n" "$i" "$i" >> /home/alice/.ssh/authorized_keys
  sleep 0.005
done'
touch /tmp/appended
)sh");
  });
  int removed = 0;
  int failed = 0;
  while (!server.exists("/tmp/appended")) {
    key_job(server, "alice", true);
    const JobEvent event = key_job(server, "alice", false);
    if (std::holds_alternative<KeyOk>(event)) {
      ++removed;
    } else {
      ++failed;
      EXPECT_NE(failure_of(event).find("kept changing"), std::string::npos) << failure_of(event);
    }
  }
  appender.join();
  std::cout << "[          ] " << removed << " removals done, " << failed
            << " gave up, while the owner appended\n";
  EXPECT_GT(removed, 0);
  const std::string content = server.read_file("/home/alice/.ssh/authorized_keys");
  std::map<std::string, int> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) ++lines[line];
  int lost = 0;
  int doubled = 0;
  for (int i = 1; i <= 1000; ++i) {
    const std::string line = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAppended" + std::to_string(i) +
                             " line" + std::to_string(i);
    if (!lines.contains(line)) ++lost;
    if (lines[line] > 1) ++doubled;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(lines[KEEP], 1);
}

}  // namespace
}  // namespace tarnwick::fleet
