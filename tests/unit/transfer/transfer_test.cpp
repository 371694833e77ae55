/*
 * Tests export_everything, read_export_file and replace_everything on real SQLite store files in a
 * temporary directory. fill_store gives a source every kind of row, deleted ones and sealed
 * passwords included, and the main test exports it, restores it into a second store and exports
 * again, expecting the same text apart from the timestamp. The other tests fix the behaviour on
 * failure. A failed restore leaves the store file byte for byte, and a failed export keeps any old
 * target and adds no file. Every read or write error names its file, and an export taken while
 * another connection writes sees only one committed state.
 */
#include "transfer/transfer.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/ingest.hpp"
#include "store/queries.hpp"
#include "support.hpp"
#include "support/scoped_env.hpp"
#include "support/store_reads.hpp"
#include "support/temp_dir.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::read_file;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_file;
using ::testing::HasSubstr;
using testing::mode_of;
using testing::StoreFile;

// The password fill_store seals under; restore tests unlock with it to show the salt and verifier
// came across.
constexpr std::string_view MASTER = "correct horse battery staple";

// Turns a failed Result or Status into an exception carrying the whole error chain, so a failing
// setup step ends the test with its cause without needing an ASSERT at each call.
template <class T>
T must(util::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().chain());
  return std::move(*result);
}
void must(util::Status status) {
  if (!status) throw std::runtime_error(status.error().chain());
}

// Returns the second whitespace-separated word, for example the body in "ssh-rsa X bob" is X.
// Clearing word before the second read makes a one-word line give an empty string rather than its
// first word again.
std::string second_word(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  word.clear();
  words >> word;
  return word;
}

// The store of an operator who has used everything: two live tabs and a deleted one, servers
// with every optional column set and with none, accounts with option-carrying key lines,
// history, a keyring with a deleted key, sealed passwords under a master password.
void fill_store(store::Store& s) {
  // The master password comes first because its key seals the tab and server passwords below.
  const vault::MasterKey key = must(vault::set_master_password(s, MASTER));

  const std::int64_t prod = must(store::create_tab(s, "prod"));
  // "gone" sits between prod and lab and is deleted later, so the restored live tabs must be
  // renumbered 0 and 1, as checked after the restore.
  const std::int64_t gone = must(store::create_tab(s, "gone"));
  const std::int64_t lab = must(store::create_tab(s, "lab"));
  must(store::set_tab_user(s, prod, "admin"));
  must(store::set_tab_sudo(s, prod, true));
  must(store::set_tab_sudo_password(s, prod, must(vault::seal_secret(key, "tab secret"))));
  must(store::set_tab_self_key(s, prod, std::string("AAAAC3NzaC1lZDI1NTE5AAAAIOps")));

  const std::int64_t web = must(store::insert_server(s, prod, "web-1", "10.0.0.1"));
  must(store::set_server_user(s, web, std::string("deploy")));
  // A non-ASCII secret shows that the sealed bytes pass through hex and back unchanged.
  must(store::set_server_sudo_password(s, web, must(vault::seal_secret(key, "web sécret"))));
  must(store::set_server_comment(s, web, std::string("the \"main\" one\nsecond line")));
  must(store::set_server_collapsed(s, web, true));
  must(store::set_server_facts(s, web,
                               {.os_name = "Debian GNU/Linux",
                                .os_version = "12",
                                .kernel = "6.1.0-18-amd64",
                                .arch = "x86_64",
                                .reboot = true}));
  // 12 updates, 3 of them security updates; the restored value 3 is checked at the end of the
  // first test.
  must(store::set_server_updates(s, web, 12, 3, std::string("2024-05-01 10:00:00")));
  must(store::set_server_collector(s, web, false));
  must(store::set_server_scan_error(s, web, std::string("ssh: timeout")));

  const std::int64_t bare = must(store::insert_server(s, prod, "bare", "10.0.0.2"));
  // A deleted server and a server inside the deleted tab must both be missing from the export.
  const std::int64_t dropped = must(store::insert_server(s, prod, "dropped", "10.0.0.3"));
  must(store::delete_server(s, dropped));
  const std::int64_t lab1 = must(store::insert_server(s, lab, "lab-1", "192.0.2.7"));
  must(store::insert_server(s, gone, "hidden", "10.9.9.9"));
  must(store::delete_tab(s, gone));

  const std::vector<std::string> lines = {
      "no-pty,command=\"echo 'hi there'\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOps alice@laptop",
      "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 bob with spaces in comment",
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINoComment",
  };
  // Three servers each get three users with the same three lines. These cover an option prefix
  // with quotes, spaces in a comment and no comment at all, giving 27 key rows; bare also gets a
  // user with no keys.
  for (std::int64_t server : {web, bare, lab1}) {
    for (const char* name : {"root", "alice", "zed"}) {
      const std::int64_t user = must(store::insert_user(s, server, name));
      for (const std::string& line : lines) {
        must(store::insert_authorized_key(s, user, second_word(line), line));
      }
    }
  }
  must(store::insert_user(s, bare, "nokeys"));

  must(store::upsert_history(
      s, {.server_id = web, .date = "2024-05-02", .security = 1, .updates = 4, .reboot = true}));
  must(store::upsert_history(
      s, {.server_id = web, .date = "2024-05-01", .security = 2, .updates = 5, .reboot = false}));

  must(store::insert_key(s, "ops::alice", "ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIOps",
                         "alice@laptop"));
  must(store::insert_key(s, "bob", "ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAABAQC7", ""));
  // The deleted key must not be exported, so the export counts 2 keyring keys.
  const std::int64_t old = must(store::insert_key(s, "old", "ssh-rsa", "AAAAold", ""));
  must(store::delete_key(s, old));
  // Stored as '1'; restoring an empty dump must turn it into '0', as checked in
  // EmptyStoreExportsAndRestores.
  must(store::meta_upsert(s, "mark_missing", store::Blob{'1'}));
}

// Drops the exported_at line, the one line two exports of the same data are allowed to differ in.
std::string without_timestamp(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (!line.starts_with("exported_at = ")) kept += line + "\n";
  }
  return kept;
}

// Rows as (ordinal, name) in ordinal order, to check how restored tabs are numbered.
std::vector<std::pair<std::int64_t, std::string>> ordinals(store::Store& s) {
  SQLite::Statement query(s.db(), "SELECT ordinal, name FROM tabs ORDER BY ordinal");
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (query.executeStep()) {
    rows.emplace_back(query.getColumn(0).getInt64(), query.getColumn(1).getString());
  }
  return rows;
}

// Members are built in declaration order, so dir_ exists before either StoreFile opens a file
// inside it.
class Transfer : public ::testing::Test {
 protected:
  TempDir dir_;
  StoreFile source_{dir_.path() / "source.db"};
  StoreFile target_{dir_.path() / "target.db"};
};

// Expected counts: 2 tabs (prod and lab, gone is deleted), 3 servers (web-1, bare and lab-1,
// without the dropped one and the one in gone), 2 keys (old is deleted).
TEST_F(Transfer, ExportRestoreExportReproducesEverything) {
  fill_store(source_.store());
  const fs::path first = dir_.path() / "first.toml";
  ASSERT_TRUE(export_everything(source_.store(), first));
  EXPECT_EQ(mode_of(first), 0600u);
  EXPECT_FALSE(fs::exists(dir_.path() / "first.tmp"));

  ASSERT_TRUE(must(store_is_empty(target_.store())));
  const Dump dump = must(read_export_file(first));
  const DumpCounts counts = count_dump(dump);
  EXPECT_EQ(counts.tabs, 2u);
  EXPECT_EQ(counts.servers, 3u);
  EXPECT_EQ(counts.keys, 2u);
  ASSERT_TRUE(replace_everything(target_.store(), dump));

  const fs::path second = dir_.path() / "second.toml";
  ASSERT_TRUE(export_everything(target_.store(), second));
  const std::string first_text = read_file(first);
  EXPECT_EQ(without_timestamp(read_file(second)), without_timestamp(first_text));
  EXPECT_THAT(first_text, ::testing::Not(HasSubstr("gone")));
  EXPECT_THAT(first_text, ::testing::Not(HasSubstr("dropped")));
  EXPECT_THAT(first_text, ::testing::Not(HasSubstr("AAAAold")));

  // Tabs are numbered afresh in their former order.
  EXPECT_EQ(ordinals(target_.store()),
            (std::vector<std::pair<std::int64_t, std::string>>{{0, "prod"}, {1, "lab"}}));

  // The old master password unlocks the restored store and opens every sealed password.
  EXPECT_FALSE(vault::unlock_vault(target_.store(), "wrong password"));
  const vault::MasterKey key = must(vault::unlock_vault(target_.store(), MASTER));
  const std::vector<store::Tab> tabs = must(store::load_tabs(target_.store()));
  ASSERT_EQ(tabs.size(), 2u);
  const std::vector<store::Server> servers =
      must(tarnwick::testing::load_servers(target_.store(), tabs[0].id));
  ASSERT_EQ(servers.size(), 2u);
  // servers[1] is bare, which has no password of its own, so its effective password falls back to
  // its tab's "tab secret".
  auto web = must(vault::effective_sudo_password(target_.store(), key, servers[0].id));
  auto bare = must(vault::effective_sudo_password(target_.store(), key, servers[1].id));
  ASSERT_TRUE(web && bare);
  EXPECT_EQ(web->view(), "web sécret");
  EXPECT_EQ(bare->view(), "tab secret");

  // Key bodies are recomputed from the lines.
  const auto users = must(store::load_users(target_.store(), servers[0].id));
  // root, alice and zed; only bare has the extra keyless user.
  ASSERT_EQ(users.size(), 3u);
  const auto keys = must(store::load_authorized_keys(target_.store(), users[0].id));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1].body(), "AAAAB3NzaC1yc2EAAAADAQABAAABAQC7");
  EXPECT_EQ(keys[1].line(), "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 bob with spaces in comment");

  // A server without optional values comes back with NULL columns.
  EXPECT_FALSE(servers[1].ssh_user || servers[1].os_name || servers[1].reboot ||
               servers[1].updates || servers[1].comment || servers[1].scan_error ||
               servers[1].collector_ok);
  // An explicit false must come back as false, not as NULL.
  EXPECT_EQ(servers[0].collector_ok, std::optional<bool>(false));
  EXPECT_EQ(servers[0].security_updates, std::optional<std::int64_t>(3));
}

// The target's own deleted tab, key and master password must all be gone afterwards: only the
// source's two tabs and two keys remain, and only MASTER unlocks.
TEST_F(Transfer, RestoreReplacesEveryRowOfAStoreWithData) {
  fill_store(source_.store());
  const fs::path file = dir_.path() / "backup.toml";
  ASSERT_TRUE(export_everything(source_.store(), file));

  // The target holds other data, a deleted tab and a master password of its own.
  must(vault::set_master_password(target_.store(), "other"));
  const std::int64_t tab = must(store::create_tab(target_.store(), "mine"));
  must(store::delete_tab(target_.store(), tab));
  must(store::insert_key(target_.store(), "mine", "ssh-rsa", "AAAAmine", ""));
  ASSERT_FALSE(must(store_is_empty(target_.store())));

  ASSERT_TRUE(replace_everything(target_.store(), must(read_export_file(file))));
  EXPECT_EQ(ordinals(target_.store()).size(), 2u);
  EXPECT_EQ(must(store::load_keyring(target_.store())).size(), 2u);
  EXPECT_FALSE(vault::unlock_vault(target_.store(), "other"));
  EXPECT_TRUE(vault::unlock_vault(target_.store(), MASTER));
}

// An empty store exports no salt or verifier. Restoring that into a filled store empties it,
// removes the master password and writes mark_missing as '0' instead of keeping the old '1'.
TEST_F(Transfer, EmptyStoreExportsAndRestores) {
  const fs::path file = dir_.path() / "empty.toml";
  ASSERT_TRUE(export_everything(source_.store(), file));
  const Dump dump = must(read_export_file(file));
  EXPECT_TRUE(dump.keyring.empty());
  EXPECT_TRUE(dump.tabs.empty());
  EXPECT_FALSE(dump.kdf_salt || dump.verifier);

  fill_store(target_.store());
  ASSERT_TRUE(replace_everything(target_.store(), dump));
  EXPECT_TRUE(must(store_is_empty(target_.store())));
  EXPECT_FALSE(must(tarnwick::testing::has_master_password(target_.store())));
  EXPECT_EQ(must(store::meta_get(target_.store(), "mark_missing")), store::Blob{'0'});
}

// A salt without a verifier sets no master password. With a verifier of 2 × (CELL_OVERHEAD + text
// size) hex characters, the salt is stored, and its uppercase digits decode to bytes 0 to 15.
TEST_F(Transfer, MasterPasswordNeedsBothSaltAndVerifier) {
  Dump dump;
  dump.exported_at = "x";
  dump.kdf_salt = "000102030405060708090A0B0C0D0E0F";  // uppercase digits are read too
  ASSERT_TRUE(replace_everything(target_.store(), dump));
  EXPECT_FALSE(must(tarnwick::testing::has_master_password(target_.store())));

  dump.verifier = std::string(2 * (vault::CELL_OVERHEAD + vault::VERIFICATION_TEXT.size()), 'a');
  ASSERT_TRUE(replace_everything(target_.store(), dump));
  EXPECT_EQ(must(store::meta_get(target_.store(), "kdf_salt")),
            (store::Blob{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// A restore that fails anywhere leaves the store file exactly as it was.
TEST_F(Transfer, FailedRestoreLeavesTheStoreByteForByte) {
  // Each case below changes one spot in a copy of this good dump, so each failure has a single
  // cause.
  fill_store(target_.store());
  const Dump good = must(dump_store(target_.store(), "then"));

  struct Case {
    std::string name;
    Dump dump;
    std::string error;
    bool store_fault = false;  // named as the store's write; the file's faults are not
  };
  std::vector<Case> cases;
  {
    Dump d = good;
    // The bad tab is third, after prod, lab and a good "second", so a restore that fails partway
    // must undo tabs it has already written.
    d.tabs.push_back({.name = "second", .ssh_user = "root", .servers = {}});
    d.tabs.push_back({.name = "third", .ssh_user = "root", .sudo_password = "00zz", .servers = {}});
    cases.push_back({"bad hex in the third tab", d, "bad hex"});
  }
  {
    Dump d = good;
    d.tabs[1].servers[0].sudo_password = "abc";
    cases.push_back({"odd-length hex in a server", d, "odd-length hex"});
  }
  {
    Dump d = good;
    d.tabs[0].servers[0].history.push_back(d.tabs[0].servers[0].history[0]);
    // A repeated history sample breaks a UNIQUE constraint inside the database. This is the only
    // case failing in the store, so it alone is named as "writing <store path>: ".
    cases.push_back({"two samples for one date", d, "UNIQUE constraint failed", true});
  }
  {
    Dump d = good;
    // Even length, so the failure comes from the digits, not the length.
    d.verifier = "xyz1";
    cases.push_back({"bad hex in the verifier", d, "bad hex"});
  }
  // What no password could ever open: the vault's fields of other lengths, a sealed password
  // cut short.
  {
    Dump d = good;
    // Empty strings are valid hex for zero bytes, so only the length check catches them: the salt
    // must be 16 bytes.
    d.kdf_salt = "";
    d.verifier = "";
    cases.push_back({"empty salt and verifier", d, "kdf_salt is 0 bytes, not the 16"});
  }
  {
    Dump d = good;
    // Two hex characters are one byte: the good verifier is 57 bytes, the cut one 56.
    d.verifier->resize(d.verifier->size() - 2);
    cases.push_back({"verifier cut short", d, "verifier is 56 bytes, not the 57"});
  }
  {
    Dump d = good;
    // 78 hex characters are 39 bytes, too few for a sealed password; the tab case below has "00",
    // 1 byte.
    d.tabs[0].servers[0].sudo_password = std::string(2 * 39, '0');
    cases.push_back({"server password cut short",
                     d, "the sealed sudo password of server web-1 is cut short (39 bytes)"});
  }
  {
    Dump d = good;
    d.tabs[0].sudo_password = "00";
    cases.push_back({"tab password cut short",
                     d, "the sealed sudo password of tab prod is cut short (1 bytes)"});
  }

  // Committed data is on disk (no write-ahead log), so the file shows what the store holds.
  const std::string before = read_file(target_.path());
  // After each failed restore the whole file must equal its earlier bytes, and only store faults
  // may name the store path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto restored = replace_everything(target_.store(), c.dump);
    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error().chain(), HasSubstr(c.error));
    const std::string writing = "writing " + target_.path().string() + ": ";
    if (c.store_fault) {
      EXPECT_THAT(restored.error().chain(), ::testing::StartsWith(writing));
    } else {
      EXPECT_THAT(restored.error().chain(), ::testing::Not(HasSubstr(target_.path().string())));
    }
    EXPECT_TRUE(read_file(target_.path()) == before);
  }
  // The same store still takes a good restore afterwards.
  EXPECT_TRUE(replace_everything(target_.store(), good));
}

// Each path fails in a different way, and the chain must start as given. The latin1 file holds a
// byte that is not valid UTF-8. Opening the FIFO for reading would block and reading /dev/zero
// would never end, so both must be refused as not regular files.
TEST_F(Transfer, ReadFailuresNameTheFile) {
  const fs::path missing = dir_.path() / "missing.toml";
  const fs::path folder = dir_.path() / "folder.toml";
  const fs::path latin1 = dir_.path() / "latin1.toml";
  const fs::path newer = dir_.path() / "newer.toml";
  const fs::path garbage = dir_.path() / "garbage.toml";
  fs::create_directory(folder);
  write_file(latin1, "format = 1\nexported_at = \"caf\xe9\"\n");
  write_file(newer, "format = 2\n");
  write_file(garbage, "[[[\n");
  const fs::path fifo = dir_.path() / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = dir_.path() / "huge.toml";
  write_file(huge, "");
  // A sparse file one byte over MAX_EXPORT_FILE, made by truncate without writing any data.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(MAX_EXPORT_FILE) + 1), 0);
  struct Case {
    fs::path path;
    std::string chain;
  } cases[] = {
      {missing, "reading " + missing.string() + ": No such file or directory"},
      {folder, "reading " + folder.string() + ": Is a directory"},
      {latin1, "reading " + latin1.string() + ": the file is not valid UTF-8"},
      {newer, "export format 2 is newer than this tarnwick understands (1)"},
      {garbage, "not a tarnwick export: "},
      {fifo, "reading " + fifo.string() + ": not a regular file"},
      {"/dev/zero", "reading /dev/zero: not a regular file"},
      {huge, "reading " + huge.string() + ": larger than 256 MiB"},
  };
  for (const Case& c : cases) {
    auto dump = read_export_file(c.path);
    ASSERT_FALSE(dump) << c.path;
    EXPECT_THAT(dump.error().chain(), ::testing::StartsWith(c.chain));
  }
}

// Scans of the whole fleet stored by another connection, each in one transaction, while the
// export reads: every document holds the fleet as one of them left it, never some servers or
// keys of one and some of the next.
TEST_F(Transfer, AnExportReadsOneStateOfTheStore) {
  store::Store& reader = source_.store();
  const std::int64_t tab = must(store::create_tab(reader, "prod"));
  std::vector<std::int64_t> servers;
  for (int i = 0; i < 4; ++i) {
    servers.push_back(must(
        store::insert_server(reader, tab, "s" + std::to_string(i), "10.0.0." + std::to_string(i))));
  }
  // Two scans: 17 accounts named a… holding key a, 63 named b… holding key b.
  const std::string lines[2] = {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIScanA a",
                                "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIScanB b"};
  const std::string bodies[2] = {second_word(lines[0]), second_word(lines[1])};
  std::vector<std::string> names[2];
  for (int i = 0; i < 17; ++i) names[0].push_back("a" + std::to_string(i));
  for (int i = 0; i < 63; ++i) names[1].push_back("b" + std::to_string(i));
  std::vector<store::ScannedAccount> scans[2];
  for (int s = 0; s < 2; ++s) {
    for (const std::string& name : names[s]) scans[s].push_back({name, {{bodies[s], lines[s]}}});
  }
  // Every server holds scan a before the writer starts, so the first dump already finds a user to
  // read the letter from.
  for (const std::int64_t id : servers) must(store::replace_accounts(reader, id, scans[0]));

  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto other = store::Store::open_file(source_.path());
    ASSERT_TRUE(other) << other.error().chain();
    // round starts at 1, so the writer's first round writes scan b, a change from the starting
    // state.
    for (int round = 1; !done.load(); ++round) {
      auto transaction = store::Transaction::begin(*other);
      ASSERT_TRUE(transaction) << transaction.error().chain();
      for (const std::int64_t id : servers) {
        auto written = store::replace_accounts(*other, id, scans[round % 2]);
        ASSERT_TRUE(written) << written.error().chain();
      }
      ASSERT_TRUE(transaction->commit());
    }
  });
  for (int i = 0; i < 12; ++i) {
    const Dump dump = must(dump_store(reader, "now"));
    const char scan = dump.tabs.at(0).servers.at(0).users.at(0).name[0];
    for (const ServerDump& server : dump.tabs.at(0).servers) {
      EXPECT_EQ(server.users.size(), scan == 'a' ? 17u : 63u) << server.ip;
      for (const UserDump& user : server.users) {
        EXPECT_EQ(user.name[0], scan) << server.ip;
        ASSERT_EQ(user.keys.size(), 1u) << server.ip << " " << user.name;
        // The key lines end in the comment "a" or "b", so the last character names the scan.
        EXPECT_EQ(user.keys[0].back(), scan) << server.ip << " " << user.name;
      }
    }
  }
  // The writer checks done between rounds, so join waits for at most one more round.
  done = true;
  writer.join();
}

TEST_F(Transfer, UnreadableFileIsAReadingError) {
  // Root ignores the permission bits, so the file would be read and the error would never occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
  const fs::path locked = dir_.path() / "locked.toml";
  write_file(locked, "format = 1\n");
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(read_export_file(locked).error().chain(),
            "reading " + locked.string() + ": Permission denied");
}

// A store that cannot be read is named in the error, as the target is.
TEST_F(Transfer, AnExportOfADamagedStoreNamesIt) {
  // Dropping a table damages the store: the export names it under "reading" and the restore under
  // "writing".
  fill_store(source_.store());
  ASSERT_TRUE(source_.store().execute("DROP TABLE keyring"));
  auto exported = export_everything(source_.store(), dir_.path() / "out.toml");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().chain(),
            "reading " + source_.path().string() + ": no such table: keyring");
  // Nothing is created at the target when the store cannot be read.
  EXPECT_FALSE(fs::exists(dir_.path() / "out.toml"));

  // A restore into it fails naming it too.
  const Dump good = must(dump_store(target_.store(), "then"));
  auto restored = replace_everything(source_.store(), good);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().chain(),
            "writing " + source_.path().string() + ": no such table: keyring");
}

TEST_F(Transfer, ExportFailuresKeepTheOldTarget) {
  fill_store(source_.store());
  // A directory as the target.
  const fs::path folder = dir_.path() / "folder";
  fs::create_directory(folder);
  auto into_folder = export_everything(source_.store(), folder);
  ASSERT_FALSE(into_folder);
  EXPECT_THAT(into_folder.error().chain(), ::testing::StartsWith("writing " + folder.string()));
  EXPECT_TRUE(fs::is_directory(folder));

  // The new file cannot be written in full (a file size limit stands in for a full disk):
  // the old file stays and no temporary file is left.
  const fs::path target = dir_.path() / "backup.toml";
  write_file(target, "old backup");
  // Counts directory entries so that any file left behind by the failed write shows up.
  const auto entries_before = std::distance(fs::directory_iterator(dir_.path()), {});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Past RLIMIT_FSIZE the process gets SIGXFSZ, whose default action ends it; ignoring the signal
  // makes the write fail with an error instead. The 64-byte limit is too small for this export.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto blocked = export_everything(source_.store(), target);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().chain(), ::testing::StartsWith("writing " + target.string() + ": "));
  EXPECT_EQ(read_file(target), "old backup");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), entries_before);

  // A missing directory.
  const fs::path nowhere = dir_.path() / "no" / "such" / "backup.toml";
  auto lost = export_everything(source_.store(), nowhere);
  ASSERT_FALSE(lost);
  // With the parent directory missing, the error is the system's "No such file or directory" for
  // the target path.
  EXPECT_EQ(lost.error().chain(), "writing " + nowhere.string() + ": No such file or directory");
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The two .tmp files belong to others and must stay untouched, with no new name added, so the
// export writes nowhere under those names. The old file is 0644, yet the result is 0600, so the
// old mode is not kept.
TEST_F(Transfer, ExportIsPrivateAndLeavesItsNeighboursAlone) {
  const fs::path folder = dir_.path() / "exports";
  fs::create_directory(folder);
  const fs::path target = folder / "backup.toml";
  write_file(folder / "backup.tmp", "someone else's");
  write_file(folder / ".backup.toml.tmp", "someone else's too");
  write_file(target, "old");
  fs::permissions(target, fs::perms(0644));

  ASSERT_TRUE(export_everything(source_.store(), target));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(read_export_file(target));
  EXPECT_EQ(read_file(folder / "backup.tmp"), "someone else's");
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{".backup.toml.tmp", "backup.tmp", "backup.toml"}));
}

// The link must stay a link, with the export written to the file it names. Its relative target
// "real.toml" resolves against the link's own directory.
TEST_F(Transfer, ExportThroughALinkWritesTheFileItNames) {
  const fs::path real = dir_.path() / "real.toml";
  const fs::path link = dir_.path() / "latest.toml";
  write_file(real, "old");
  fs::create_symlink("real.toml", link);
  ASSERT_TRUE(export_everything(source_.store(), link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(read_export_file(real));

  // A link to a file not there yet creates that file.
  const fs::path dangling = dir_.path() / "next.toml";
  fs::create_symlink(dir_.path() / "made.toml", dangling);
  ASSERT_TRUE(export_everything(source_.store(), dangling));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(read_export_file(dir_.path() / "made.toml"));
}

// A directory, a FIFO and a link to a FIFO all get the same error, and the folder's listing is
// unchanged, so no temporary file is left beside them.
TEST_F(Transfer, ExportRefusesATargetThatIsNotARegularFile) {
  const fs::path folder = dir_.path() / "a-folder";
  fs::create_directory(folder);
  const fs::path fifo = dir_.path() / "a-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link_to_fifo = dir_.path() / "to-fifo";
  fs::create_symlink(fifo, link_to_fifo);
  const std::vector<std::string> before = names_in(dir_.path());
  for (const fs::path& target : {folder, fifo, link_to_fifo}) {
    auto refused = export_everything(source_.store(), target);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().chain(), "writing " + target.string() + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir_.path()), before) << "nothing created next to them";
}

// Deleted rows still count: after one tab is created and deleted, the store is no longer empty.
TEST_F(Transfer, StoreIsEmptyCountsDeletedTabs) {
  EXPECT_TRUE(must(store_is_empty(source_.store())));
  const std::int64_t tab = must(store::create_tab(source_.store(), "default"));
  must(store::delete_tab(source_.store(), tab));
  EXPECT_FALSE(must(store_is_empty(source_.store())));
}

// Only a leading "~/" is replaced by $HOME. A bare "~", "~name", a tilde later in the path and an
// empty path stay as they are, and with HOME unset nothing is expanded.
TEST(ExpandHome, ReplacesOnlyALeadingTildeSlash) {
  ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(expand_home("~/backup.toml"), "/home/op/backup.toml");
  EXPECT_EQ(expand_home("~/a/b.toml"), "/home/op/a/b.toml");
  EXPECT_EQ(expand_home("~"), "~");
  EXPECT_EQ(expand_home("~op/x"), "~op/x");
  EXPECT_EQ(expand_home("/tmp/~/x"), "/tmp/~/x");
  EXPECT_EQ(expand_home("x.toml"), "x.toml");
  EXPECT_EQ(expand_home(""), "");
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(expand_home("~/backup.toml"), "~/backup.toml");
}

}  // namespace
}  // namespace tarnwick::transfer
