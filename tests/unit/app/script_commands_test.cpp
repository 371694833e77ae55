/*
 * Checks the script side of the command line: CSV and JSON encoding, which first words dispatch to
 * which command, argument errors and their exit code, password-file checks, store failures, and
 * report and where output in each format. The fixture points HOME at a temporary directory and
 * unsets XDG_DATA_HOME, so the store is found under that directory's .local/share/tarnwick. Each
 * run_* call returns a ScriptOutcome holding the exit status and the stdout and stderr text.
 */
#include "app/cli/script_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/cli/master_password_input.hpp"
#include "app/cli/script_output.hpp"
#include "store/store.hpp"
#include "support/scoped_env.hpp"
#include "support/script_fleet.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(ScriptOutput, CsvRecords) {
  struct Case {
    std::vector<std::string> fields;
    std::string record;
  } cases[] = {
      {{"a", "b"}, "a,b\r\n"},
      {{"", ""}, ",\r\n"},
      {{"a,b"}, "\"a,b\"\r\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
      {{"two\nlines", "x"}, "\"two\nlines\",x\r\n"},
      {{"cr\r"}, "\"cr\r\"\r\n"},
      {{"ops \"lead\", paris\n"}, "\"ops \"\"lead\"\", paris\n\"\r\n"},
      {{"caf\xc3\xa9", "bad\xff"}, "caf\xc3\xa9,bad\xef\xbf\xbd\r\n"},
  };
  // csv_record takes a braced list, so each case's one or two fields are passed spelled out.
  // Fields with a comma, quote, CR or LF are quoted with inner quotes doubled, every record ends
  // in CRLF, and an invalid byte becomes U+FFFD.
  for (const Case& c : cases) {
    std::string record;
    if (c.fields.size() == 1) record = csv_record({c.fields[0]});
    if (c.fields.size() == 2) record = csv_record({c.fields[0], c.fields[1]});
    EXPECT_EQ(record, c.record);
  }
}

TEST(ScriptOutput, JsonStrings) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"ops \"lead\", paris\nnext", "\"ops \\\"lead\\\", paris\\nnext\""},
      {"back\\slash\ttab\r", "\"back\\\\slash\\ttab\\r\""},
      {std::string("nul\0esc\x1b", 8), "\"nul\\u0000esc\\u001b\""},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json);
  // An absent value prints as null, and a present one as a JSON string.
  EXPECT_EQ(json_or_null(std::nullopt), "null");
  EXPECT_EQ(json_or_null(std::string("x")), "\"x\"");
}

TEST(ScriptCommands, TheCommandWordsAreDispatched) {
  auto report = parse_command_line({"report", "--format", "json"});
  ASSERT_TRUE(report);
  ASSERT_TRUE(std::holds_alternative<Report>(*report));
  EXPECT_EQ(std::get<Report>(*report).args, (std::vector<std::string>{"--format", "json"}));
  auto scan = parse_command_line({"scan", "--full"});
  ASSERT_TRUE(scan);
  ASSERT_TRUE(std::holds_alternative<Scan>(*scan));
  EXPECT_EQ(std::get<Scan>(*scan).args, std::vector<std::string>{"--full"});
  auto where = parse_command_line({"where", "alice"});
  ASSERT_TRUE(where);
  ASSERT_TRUE(std::holds_alternative<Where>(*where));
  EXPECT_EQ(std::get<Where>(*where).args, std::vector<std::string>{"alice"});
  // -h or --help anywhere after the command word turns the whole line into ShowHelp.
  for (const char* help : {"-h", "--help"}) {
    auto asked = parse_command_line({"scan", "--tab", "web", help});
    ASSERT_TRUE(asked);
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(*asked)) << help;
  }
  // Only as the first word.
  EXPECT_FALSE(parse_command_line({"--incognito", "report"}));
}

class ScriptCommandsTest : public ::testing::Test {
 protected:
  void seed() {
    // open_store makes the store when there is none, unlike the script commands, so seed() must
    // run first wherever a test wants data.
    auto store = store::open_store();
    ASSERT_TRUE(store) << store.error().chain();
    testing::seed_script_fleet(*store);
  }
  fs::path dir() const { return tmp_.path() / ".local/share/tarnwick"; }

  TempDir tmp_;
  ScopedEnv home_{"HOME", tmp_.path().string()};
  ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(ScriptCommandsTest, UsageErrorsSayWhichAndExit2) {
  seed();
  // Each command checks its own options: report refuses --full, where and revoke refuse --tab,
  // only scan takes --password-file, and revoke gets past --yes to reject the unknown key.
  enum Command { REPORT, WHERE, SCAN, REVOKE };
  struct Case {
    Command command;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {REPORT, {"--bogus"}, "Error: unknown option --bogus\n"},
      {REPORT, {"--format"}, "Error: --format needs one of text, json, csv\n"},
      {REPORT, {"--format", "xml"}, "Error: unknown format xml (text, json or csv)\n"},
      {REPORT, {"--tab"}, "Error: --tab needs a tab name\n"},
      {REPORT, {"--tab", "nope"}, "Error: unknown tab nope\n"},
      {REPORT, {"--tab", "gone"}, "Error: unknown tab gone\n"},
      {REPORT, {"extra"}, "Error: unexpected argument extra\n"},
      {WHERE, {}, "Error: where needs a key\n"},
      {WHERE, {"carol"}, "Error: unknown key carol\n"},
      {WHERE, {"bob"}, "Error: unknown key bob\n"},  // deleted from the keyring
      {WHERE, {"alice", "--tab", "web"}, "Error: unknown option --tab\n"},
      {WHERE, {"alice", "more"}, "Error: unexpected argument more\n"},
      {WHERE, {"alice", "--format", "yaml"}, "Error: unknown format yaml (text, json or csv)\n"},
      {REPORT, {"--full"}, "Error: unknown option --full\n"},
      {WHERE, {"alice", "--password-file", "f"}, "Error: unknown option --password-file\n"},
      {SCAN, {"--tab", "nope"}, "Error: unknown tab nope\n"},
      {SCAN, {"--password-file"}, "Error: --password-file needs a file path\n"},
      {SCAN, {"--yes"}, "Error: unknown option --yes\n"},
      {SCAN, {"web"}, "Error: unexpected argument web\n"},
      {REVOKE, {}, "Error: revoke needs a key\n"},
      {REVOKE, {"carol", "--yes"}, "Error: unknown key carol\n"},
      {REVOKE, {"alice", "bob"}, "Error: unexpected argument bob\n"},
      {REVOKE, {"alice", "--tab", "web"}, "Error: unknown option --tab\n"},
  };
  // Every case must exit with EXIT_USAGE and its message, and print nothing on stdout.
  for (const Case& c : cases) {
    const ScriptOutcome outcome = c.command == WHERE    ? run_where(c.args)
                                  : c.command == SCAN   ? run_scan(c.args)
                                  : c.command == REVOKE ? run_revoke(c.args)
                                                        : run_report(c.args);
    EXPECT_EQ(outcome.status, EXIT_USAGE) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(ScriptCommandsTest, PasswordFilesMustBeThisUsersOwnAndPrivate) {
  const fs::path file = tmp_.path() / "master";
  const fs::path link = tmp_.path() / "link";
  // Only the first line counts, with its line break dropped but spaces kept. Any group or other
  // permission bit, a symlink, an empty first line or 5000 bytes is refused.
  struct Case {
    std::string content;
    mode_t mode;
    bool through_link;
    std::optional<std::string> password;  // none: refused, with `error` in the message
    std::string error;
  } cases[] = {
      {"secret\n", 0600, false, "secret", ""},
      {"secret", 0400, false, "secret", ""},
      {"with spaces \r\nsecond line\n", 0600, false, "with spaces ", ""},
      {"secret\n", 0644, false, std::nullopt, "has mode 0644"},
      {"secret\n", 0640, false, std::nullopt, "has mode 0640"},
      {"secret\n", 0602, false, std::nullopt, "has mode 0602"},
      {"secret\n", 0600, true, std::nullopt, "cannot open"},
      {"\nsecret\n", 0600, false, std::nullopt, "holds no password"},
      {std::string(5000, 'x'), 0600, false, std::nullopt, "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    // Each case rewrites the file and recreates the link only when it needs one.
    fs::remove(file);
    fs::remove(link);
    {
      std::FILE* out = std::fopen(file.c_str(), "w");
      ASSERT_NE(out, nullptr);
      std::fputs(c.content.c_str(), out);
      std::fclose(out);
    }
    // The mode is set after writing, since the mode fopen gives depends on the umask.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (c.through_link) fs::create_symlink(file, link);
    auto read = read_password_file((c.through_link ? link : file).string());
    if (c.password) {
      ASSERT_TRUE(read) << read.error().chain();
      EXPECT_EQ(read->view(), *c.password);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().chain().find(c.error), std::string::npos) << read.error().chain();
    }
  }
  // A folder, and a file of another user.
  EXPECT_FALSE(read_password_file(tmp_.path().string()));
  fs::remove(link);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // Handing the file to another owner needs root, so this case runs only as root.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    auto foreign = read_password_file(file.string());
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().chain().find("not owned by you"), std::string::npos);
  }
}

TEST_F(ScriptCommandsTest, AMissingStoreExits3AndStaysMissing) {
  // Neither report nor where creates anything when the store is missing; the check after the loop
  // finds no .local at all.
  for (const ScriptOutcome& outcome : {run_report({}), run_where({"alice"})}) {
    EXPECT_EQ(outcome.status, EXIT_STORE);
    EXPECT_TRUE(outcome.err.starts_with("Error: no store")) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / ".local"));
}

TEST_F(ScriptCommandsTest, AnUnreadableStoreExits3) {
  // The directory exists and is private, and only the file's content is junk; the error names
  // tarnwick.db.
  fs::create_directories(dir());
  ASSERT_EQ(chmod(dir().c_str(), 0700), 0);
  {
    std::FILE* junk = std::fopen((dir() / "tarnwick.db").c_str(), "w");
    ASSERT_NE(junk, nullptr);
    std::fputs("this is not a database, it is a text file of some length.......", junk);
    std::fclose(junk);
  }
  const ScriptOutcome outcome = run_report({});
  EXPECT_EQ(outcome.status, EXIT_STORE);
  EXPECT_NE(outcome.err.find("tarnwick.db"), std::string::npos) << outcome.err;
}

TEST_F(ScriptCommandsTest, ReportInEachFormat) {
  seed();
  const ScriptOutcome json = run_report({"--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, testing::script_fleet_report_json());
  EXPECT_EQ(json.err, "");

  const std::string alice = std::string(testing::ALICE_FINGERPRINT);
  const std::string bob = std::string(testing::BOB_FINGERPRINT);
  // Default text output gives one line per account as tab/server (address) [state]. A server whose
  // scan failed prints its error and no accounts.
  const ScriptOutcome text = run_report({});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "web/web1 (10.0.0.1) [ok] deploy: no keys\n"
            "web/web1 (10.0.0.1) [ok] root: alice ssh-ed25519 " +
                alice +
                " alice@laptop\n"
                "web/web1 (10.0.0.1) [ok] root: unknown ssh-ed25519 " +
                bob +
                " ops \"lead\", paris\n"
                "web/web2 (10.0.0.2) [scan error: ssh: connect timed out] no accounts\n"
                "db/db1 (10.0.1.1) [ok] postgres: alice ssh-ed25519 " +
                alice + " alice@laptop\n");

  // --tab web keeps only web's servers, and the comment with quotes and a comma is quoted as in
  // CsvRecords.
  const ScriptOutcome csv = run_report({"--tab", "web", "--format", "csv"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out,
            "tab,server,address,state,scan_error,account,key_name,algorithm,fingerprint,comment\r\n"
            "web,web1,10.0.0.1,ok,,deploy,,,,\r\n"
            "web,web1,10.0.0.1,ok,,root,alice,ssh-ed25519," +
                alice +
                ",alice@laptop\r\n"
                "web,web1,10.0.0.1,ok,,root,unknown,ssh-ed25519," +
                bob +
                ",\"ops \"\"lead\"\", paris\"\r\n"
                "web,web2,10.0.0.2,error,ssh: connect timed out,,,,,\r\n");
}

TEST_F(ScriptCommandsTest, WhereByNameFingerprintBodyOrLine) {
  seed();
  const std::string body = testing::ALICE_BODY;
  // A name, a fingerprint, a bare body or a whole line with a different comment all resolve to
  // alice and give the same JSON.
  for (const std::string& given : {std::string("alice"), std::string(testing::ALICE_FINGERPRINT),
                                   body, "ssh-ed25519 " + body + " someone else"}) {
    const ScriptOutcome json = run_where({given, "--format", "json"});
    EXPECT_EQ(json.status, 0) << given << json.err;
    EXPECT_EQ(json.out, testing::script_fleet_where_alice_json()) << given;
  }
  const std::string key = std::string("alice ssh-ed25519 ") + testing::ALICE_FINGERPRINT;
  EXPECT_EQ(run_where({"alice"}).out, key + ": web/web1 (10.0.0.1) [ok] root\n" + key +
                                          ": db/db1 (10.0.1.1) [ok] postgres\n");
  // Options may come before the key.
  EXPECT_EQ(run_where({"--format", "csv", "alice"}).out,
            std::string("key_name,algorithm,fingerprint,tab,server,address,state,account\r\n") +
                "alice,ssh-ed25519," + testing::ALICE_FINGERPRINT +
                ",web,web1,10.0.0.1,ok,root\r\n" + "alice,ssh-ed25519," +
                testing::ALICE_FINGERPRINT + ",db,db1,10.0.1.1,ok,postgres\r\n");
}

// Text from servers is printed for a terminal: no escape sequence gets through.
TEST_F(ScriptCommandsTest, TextOutputCarriesNoControlCharacters) {
  {
    auto store = store::open_store();
    ASSERT_TRUE(store);
    auto tab = store::create_tab(*store, "t");
    ASSERT_TRUE(tab);
    auto server = store::insert_server(*store, *tab, "h", "1.2.3.4");
    ASSERT_TRUE(server);
    // This account name carries ESC and BEL bytes inside printable text.
    ASSERT_TRUE(store::insert_user(*store, *server, "evil\x1b]0;owned\x07"));
  }
  const ScriptOutcome text = run_report({});
  EXPECT_EQ(text.status, 0);
  // ESC and BEL are removed, yet the printable text around them stays.
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x07'), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("owned"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace tarnwick::app
