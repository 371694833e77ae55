/*
 * Runs the key add and remove scripts and the key scan in bash on a harness server, against homes
 * whose owners have planted symlinks, left a last line without a line feed, chosen bodies that
 * look like options, filled the disk or grown a file past the scan's bound. The helpers build a
 * job for one account, run it through run_key_job, run_scan_job or run_action_job, and then check
 * the result against what the server's files read back. plant_links must run before
 * expect_links_hold, and each test removes setpriv, runuser, perl or su before running the scripts
 * that must do without them. The last test also feeds scan reports into a store file, to check
 * that accounts the scan could not read keep their stored keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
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

// The key scripts in real bash against homes that fight back: links planted by the account, a
// last line without a line feed, bodies that look like options, a full file system, and a scan
// that may not read other accounts' files.
namespace tarnwick::fleet {
namespace {

using namespace executor;

constexpr const char* NEW_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINewKey new@key";
// NEW_BODY is the second word of NEW_KEY, and OLD_BODY is the second word of OLD_KEY; removal is
// asked for by body, addition by the whole line.
constexpr const char* NEW_BODY = "AAAAC3NzaC1lZDI1NTE5AAAAINewKey";
constexpr const char* OLD_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOldKey old@key";
constexpr const char* OLD_BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIOldKey";
constexpr const char* BOB_KEY = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABBob bob@host";

// An add sends the full key line to add_key_script, and a remove sends only the body to
// remove_key_script; the body and the add flag go into the job either way, and the job always logs
// in as root.
JobEvent key_job(const Server& server, const std::string& account, bool add,
                 const std::string& key_line, const std::string& body) {
  return run_key_job({{1, server.address(), "root", {}},
                      add ? add_key_script(account, key_line) : remove_key_script(account, body),
                      account,
                      body,
                      add,
                      {}});
}

// Gives "" for any event that is not KeyFailed, so callers that care about the kind check
// holds_alternative first.
std::string failure_of(const JobEvent& event) {
  if (const auto* f = std::get_if<KeyFailed>(&event)) return f->message;
  return "";
}

// Returns the first user with that name, as a pointer into the report, or nullptr; the pointer is
// only valid while the report lives.
const ReportedUser* find_user(const ScanReport& report, const std::string& name) {
  for (const auto& user : report.users) {
    if (user.name == name) return &user;
  }
  return nullptr;
}

// A failed scan is recorded as a non-fatal failure with its message, and an empty report comes
// back, so the caller's ASSERT on find_user stops the test instead of dereferencing null.
ScanReport scan_as(const Server& server, const std::string& login) {
  const JobEvent event = run_scan_job({{1, server.address(), login, {}}, false, {}});
  EXPECT_TRUE(std::holds_alternative<Scanned>(event))
      << (std::holds_alternative<ScanFailed>(event) ? std::get<ScanFailed>(event).message : "");
  if (!std::holds_alternative<Scanned>(event)) return {};
  return std::get<Scanned>(event).report;
}

bool named(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// mallory's authorized_keys is /etc/shadow, eve's .ssh is root's.
void plant_links(const Server& server) {
  server.add_account({.name = "mallory"});
  server.add_account({.name = "eve"});
  // ln -sfn replaces the authorized_keys file that add_account made, and chown -h gives the links
  // themselves to the accounts without touching the targets; set -eu stops at the first failing
  // step.
  server.run(R"sh(set -eu
ln -sfn /etc/shadow /home/mallory/.ssh/authorized_keys
chown -h mallory: /home/mallory/.ssh/authorized_keys
rm -rf /home/eve/.ssh
ln -s /root/.ssh /home/eve/.ssh
chown -h eve: /home/eve/.ssh
)sh");
}

// The scan reports no line of /etc/shadow and names both accounts unreadable; no key change
// for them succeeds, and neither /etc/shadow nor /root/.ssh changes in owner, mode or bytes.
void expect_links_hold(const Server& server, const std::string& refusal) {
  // Taken before any scan or job, so the comparisons at the end cover every step in between.
  const std::string shadow_before = fingerprint(server, "/etc/shadow");
  const std::string root_ssh_before = fingerprint(server, "/root/.ssh");

  const ScanReport report = scan_as(server, "root");
  std::istringstream shadow(server.read_file("/etc/shadow"));
  std::string shadow_line;
  // Each line of /etc/shadow must appear in no reported key line of any user, so nothing read
  // through mallory's link can leak into the report.
  while (std::getline(shadow, shadow_line)) {
    for (const auto& user : report.users) {
      for (const auto& line : user.key_lines) {
        EXPECT_EQ(line.find(shadow_line), std::string::npos) << user.name << ": " << line;
      }
    }
  }
  EXPECT_TRUE(named(report.unreadable, "mallory"));
  EXPECT_TRUE(named(report.unreadable, "eve"));
  ASSERT_TRUE(find_user(report, "eve"));
  EXPECT_TRUE(find_user(report, "eve")->key_lines.empty());
  ASSERT_TRUE(find_user(report, "root"));
  // Root's own file is still read, so the refusals above are per account and not a blanket
  // failure.
  EXPECT_EQ(find_user(report, "root")->key_lines,
            std::vector<std::string>{Fleet::client_public_key()});

  // All four combinations of account and direction must fail; with an empty refusal, any KeyFailed
  // message passes, because find("") returns 0.
  for (const char* account : {"mallory", "eve"}) {
    for (const bool add : {true, false}) {
      const JobEvent event = key_job(server, account, add, NEW_KEY, NEW_BODY);
      ASSERT_TRUE(std::holds_alternative<KeyFailed>(event))
          << account << (add ? " add" : " remove");
      EXPECT_NE(failure_of(event).find(refusal), std::string::npos) << failure_of(event);
    }
  }
  // Creating eve again with a key must also fail, since her .ssh is a link into root's home.
  const ActionDone create = run_action_job({{1, server.address(), "root", {}},
                                            create_account_script("eve", NEW_KEY),
                                            std::string(OK_MARKER),
                                            {}});
  EXPECT_FALSE(create.ok);

  EXPECT_EQ(fingerprint(server, "/etc/shadow"), shadow_before);
  EXPECT_EQ(fingerprint(server, "/root/.ssh"), root_ssh_before);
}

class FleetKeyFiles : public FleetTest {};

TEST_F(FleetKeyFiles, LinksPlantedByTheAccountAreNotFollowedAsRoot) {
  Fleet fleet(1);
  plant_links(fleet[0]);
  // As the account, root's files are out of reach.
  expect_links_hold(fleet[0], "");
}

// Without setpriv and runuser the scripts act as the account through su (the scan through perl,
// or su without it); without su and perl too, they refuse to change the account's files and
// leave its keys unknown, rather than act as root.
TEST_F(FleetKeyFiles, WithoutSetprivOrRunuserTheAccountIsReachedThroughSu) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  // The loop deletes every copy of each program found on PATH, and hash -r clears bash's cached
  // lookup so that command -v searches again; names come in as $1 and are split into words
  // unquoted.
  const auto remove_programs = [&](const std::string& names) {
    server.run(R"sh(for p in $1; do
  while q=$(command -v "$p"); do rm -f "$q"; hash -r; done
done)sh",
               {names});
  };
  remove_programs("setpriv runuser");
  // The `|| true` keeps command -v's non-zero exit from failing the run; an empty output shows
  // that both programs are gone.
  ASSERT_EQ(server.run("command -v setpriv runuser || true"), "");
  plant_links(server);
  expect_links_hold(server, "cannot");

  // An ordinary account still gets its key, owned by it.
  server.add_account({.name = "alice"});
  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", true, NEW_KEY, NEW_BODY)));
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), std::string(NEW_KEY) + "\n");
  // The add through su must leave .ssh at 700 and the key file at 600, both owned by alice and not
  // by root.
  EXPECT_EQ(server.run("stat -c '%U %a' /home/alice/.ssh /home/alice/.ssh/authorized_keys"),
            "alice 700\nalice 600\n");
  const ScanReport report = scan_as(server, "root");
  ASSERT_TRUE(find_user(report, "alice"));
  EXPECT_EQ(find_user(report, "alice")->key_lines, std::vector<std::string>{NEW_KEY});

  // Without perl the scan reads each account's files through su too.
  remove_programs("perl");
  expect_links_hold(server, "cannot");
  const ScanReport through_su = scan_as(server, "root");
  ASSERT_TRUE(find_user(through_su, "alice"));
  EXPECT_EQ(find_user(through_su, "alice")->key_lines, std::vector<std::string>{NEW_KEY});
  EXPECT_FALSE(named(through_su.unreadable, "alice"));

  remove_programs("su");
  ASSERT_EQ(server.run("command -v su || true"), "");
  for (const bool add : {true, false}) {
    const JobEvent event = key_job(server, "alice", add, OLD_KEY, NEW_BODY);
    ASSERT_TRUE(std::holds_alternative<KeyFailed>(event));
    EXPECT_EQ(failure_of(event),
              "refusing to change the key files of alice: setpriv, runuser and su are all "
              "missing, and root does not write where the account can");
  }
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), std::string(NEW_KEY) + "\n");
  const ScanReport unread = scan_as(server, "root");
  // With su gone, alice's keys are reported as unknown, while root's file is still read as before.
  EXPECT_TRUE(named(unread.unreadable, "alice"));
  ASSERT_TRUE(find_user(unread, "root"));
  EXPECT_EQ(find_user(unread, "root")->key_lines,
            std::vector<std::string>{Fleet::client_public_key()});
}

// The last line has no line feed: the scan still reports it, a new key gets a line of its own,
// and only alice's file ever changes.
TEST_F(FleetKeyFiles, LastLineWithoutLineFeed) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice"});
  server.add_account({.name = "bob", .authorized_keys = {BOB_KEY, std::string(OLD_KEY)}});
  // printf '%s' writes OLD_KEY with no line feed after it.
  server.run("printf '%s' \"$1\" > /home/alice/.ssh/authorized_keys", {OLD_KEY});
  // Bob's home and root's .ssh are fingerprinted together, so any change outside alice's file
  // shows up as a mismatch.
  const auto others = [&] {
    return fingerprint(server, "/home/bob") + fingerprint(server, "/root/.ssh");
  };
  const std::string others_before = others();

  const ScanReport report = scan_as(server, "root");
  ASSERT_TRUE(find_user(report, "alice"));
  EXPECT_EQ(find_user(report, "alice")->key_lines, std::vector<std::string>{OLD_KEY});

  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", true, NEW_KEY, NEW_BODY)));
  // The add puts a line feed after OLD_KEY before appending, so the new key gets a line of its
  // own.
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"),
            std::string(OLD_KEY) + "\n" + NEW_KEY + "\n");
  // Again: nothing changes.
  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", true, NEW_KEY, NEW_BODY)));
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"),
            std::string(OLD_KEY) + "\n" + NEW_KEY + "\n");

  // A removal needs only the body; the empty key line plays no part.
  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", false, "", OLD_BODY)));
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), std::string(NEW_KEY) + "\n");
  // The rewritten file keeps alice as owner and group, and mode 600.
  EXPECT_EQ(server.run("stat -c '%U:%G %a' /home/alice/.ssh/authorized_keys"), "alice:alice 600\n");
  EXPECT_EQ(others(), others_before);
}

TEST_F(FleetKeyFiles, RemovalBodiesThatLookLikeOptionsOrAreEmpty) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  const std::string keep = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeep keep";
  // The second line's last word is "--help"; removing by that body must drop only that line, so
  // the body reaches the matcher as data and not as an option.
  server.add_account({.name = "alice", .authorized_keys = {keep, "ssh-rsa AAAAB3Nza --help"}});
  ASSERT_TRUE(std::holds_alternative<KeyOk>(key_job(server, "alice", false, "", "--help")));
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), keep + "\n");

  const JobEvent empty = key_job(server, "alice", false, "", "");
  // An empty body is refused with this exact message, and the file stays as it was.
  EXPECT_EQ(failure_of(empty), "refusing to remove an empty key body");
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), keep + "\n");
}

// A small tmpfs over alice's .ssh, filled up: the new file cannot be written whole, so the old
// one stays as it was and the job fails.
TEST_F(FleetKeyFiles, RemovalOnAFullFileSystemChangesNothing) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice"});
  std::string content;
  // 40 fill lines of 48 or 49 bytes plus the OLD_KEY line come to 2002 bytes, which fits the 16
  // KiB tmpfs.
  for (int i = 0; i < 40; ++i) {
    content += "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFill" + std::to_string(i) + " fill\n";
  }
  content += std::string(OLD_KEY) + "\n";
  // The file's content arrives on stdin through cat. The filler write then fails once the tmpfs is
  // full, and 2>/dev/null || true keeps set -e from aborting, leaving no room for a rewritten
  // copy.
  server.run(R"sh(set -eu
mount -t tmpfs -o size=16k,mode=700 full /home/alice/.ssh
chown alice: /home/alice/.ssh
cat > /home/alice/.ssh/authorized_keys
chown alice: /home/alice/.ssh/authorized_keys
chmod 600 /home/alice/.ssh/authorized_keys
head -c 1048576 /dev/zero > /home/alice/.ssh/filler 2>/dev/null || true
)sh",
             {}, content);
  const std::string before = fingerprint(server, "/home/alice/.ssh/authorized_keys");

  const JobEvent event = key_job(server, "alice", false, "", OLD_BODY);
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(event));
  EXPECT_NE(failure_of(event), "");
  EXPECT_EQ(fingerprint(server, "/home/alice/.ssh/authorized_keys"), before);
  EXPECT_EQ(server.read_file("/home/alice/.ssh/authorized_keys"), content);
  // Only the original file and the filler remain, so the failed write left no temporary file
  // behind.
  EXPECT_EQ(server.run("ls -A /home/alice/.ssh"), "authorized_keys\nfiller\n");
}

// A key file past the scan's bound (2 MiB) is not read to its end: its keys stay unknown.
TEST_F(FleetKeyFiles, OversizedKeyFileIsUnreadable) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "alice", .authorized_keys = {OLD_KEY}});
  server.add_account({.name = "bob", .authorized_keys = {BOB_KEY}});
  // Appends 3,000,000 '#' bytes, past the 2 MiB (2,097,152-byte) bound, so OLD_KEY at the top of
  // the file still goes unreported.
  server.run("head -c 3000000 /dev/zero | tr '\\0' '#' >> /home/alice/.ssh/authorized_keys");
  const ScanReport report = scan_as(server, "root");
  // Only alice is unreadable; the bound applies per file, and bob's keys are still read.
  EXPECT_EQ(report.unreadable, std::vector<std::string>{"alice"});
  ASSERT_TRUE(find_user(report, "alice"));
  EXPECT_TRUE(find_user(report, "alice")->key_lines.empty());
  ASSERT_TRUE(find_user(report, "bob"));
  EXPECT_EQ(find_user(report, "bob")->key_lines, std::vector<std::string>{BOB_KEY});
}

// Scanning as a login user without sudo, other accounts' files cannot be read: they are named
// unreadable, and what the store knows of their keys stays.
TEST_F(FleetKeyFiles, UnprivilegedScanKeepsWhatItCannotRead) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "deploy", .login = true});
  server.add_account({.name = "alice", .authorized_keys = {OLD_KEY}});
  server.add_account({.name = "bob", .authorized_keys = {BOB_KEY}});
  // svc is a system account with uid 500 and its home under /srv, closed to others by mode 700, so
  // it must be reported like the /home accounts.
  server.run(R"sh(set -eu
useradd -r -u 500 -m -d /srv/svc svc
install -d -m 700 -o svc /srv/svc/.ssh
printf '%s\n' "$1" > /srv/svc/.ssh/authorized_keys
chown svc /srv/svc/.ssh/authorized_keys
chmod 700 /srv/svc
)sh",
             {NEW_KEY});

  testing::TempDir dir;
  auto store = store::Store::open_file(dir.path() / "store.db").value();
  const auto tab = store::create_tab(store, "default").value();
  const auto id = store::insert_server(store, tab, "web", server.address()).value();
  // The key body is taken as a line's second whitespace-separated word, or an empty view when
  // there are fewer than two words. The views point into the report, which outlives each call.
  const auto ingest = [&](const ScanReport& report) {
    std::vector<store::ScannedAccount> accounts;
    std::vector<std::string_view> unreadable(report.unreadable.begin(), report.unreadable.end());
    for (const auto& user : report.users) {
      store::ScannedAccount account{user.name, {}};
      for (const auto& line : user.key_lines) {
        const auto words = util::split_whitespace(line);
        account.keys.push_back({words.size() > 1 ? words[1] : std::string_view(), line});
      }
      accounts.push_back(std::move(account));
    }
    ASSERT_TRUE(store::replace_accounts(store, id, accounts, unreadable));
  };
  // Maps each stored user's name to the key lines the store holds for that user, for a plain
  // before-and-after comparison.
  const auto stored = [&] {
    std::map<std::string, std::vector<std::string>> keys;
    const auto users = store::load_users(store, id).value();
    for (const auto& user : users) {
      auto& lines = keys[user.name];
      const auto loaded = store::load_authorized_keys(store, user.id).value();
      for (const auto& key : loaded) lines.emplace_back(key.line());
    }
    return keys;
  };

  const ScanReport as_root = scan_as(server, "root");
  // Root reads every account, so the store first learns alice's, bob's and svc's keys from this
  // scan.
  EXPECT_TRUE(as_root.unreadable.empty());
  ingest(as_root);
  const auto before = stored();
  ASSERT_EQ(before.at("alice"), std::vector<std::string>{OLD_KEY});
  ASSERT_EQ(before.at("svc"), std::vector<std::string>{NEW_KEY});

  // Deploy can read only its own file, which holds the client key; every other account must be
  // named unreadable.
  const ScanReport as_deploy = scan_as(server, "deploy");
  for (const char* name : {"root", "alice", "bob", "svc"}) {
    EXPECT_TRUE(named(as_deploy.unreadable, name)) << name;
  }
  EXPECT_FALSE(named(as_deploy.unreadable, "deploy"));
  ASSERT_TRUE(find_user(as_deploy, "deploy"));
  EXPECT_EQ(find_user(as_deploy, "deploy")->key_lines,
            std::vector<std::string>{Fleet::client_public_key()});
  ingest(as_deploy);
  // Ingesting deploy's report leaves the store as it was: accounts named unreadable keep their
  // stored keys instead of losing them.
  EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace tarnwick::fleet
