/*
 * Checks that render_dump and parse_dump turn a Dump into TOML text and back without loss, and
 * checks the to_hex and from_hex helpers. full_server and sample_dump build documents that set
 * every optional field, with awkward strings and key lines, so a render, parse and render must
 * give an equal value and the same text. The other tests fix the order in which fields are written
 * and the inline empty arrays. They show that any layout of the same structure is read. Each
 * malformed document must fail as "not a tarnwick export" with a cause naming the field and line,
 * and a newer format fails with its own version message.
 */
#include "transfer/dump.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/hex.hpp"

namespace tarnwick::transfer {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets every optional ServerDump member, with a negative security_updates and an empty scan_error.
// The round trip thus shows that negative numbers and empty strings come back as set values, apart
// from unset ones.
ServerDump full_server() {
  ServerDump server{
      .ssh_hostname = "web-1",
      .ip = "10.0.0.1",
      .sudo_password = "00ff",
      .users = {{.name = "alice",
                 .keys = {"no-pty,command=\"echo 'hi'\" ssh-ed25519 AAAAC3Nz alice@laptop",
                          "ssh-rsa AAAAB3Nz"}},
                {.name = "bob", .keys = {}}},
      .history = {{.date = "2024-05-01", .security = 2, .updates = 5, .reboot = false},
                  {.date = "2024-05-02", .security = 0, .updates = 0, .reboot = true}},
  };
  server.ssh_user = "deploy";
  server.os_name = "Debian GNU/Linux";
  server.os_version = "12";
  server.kernel = "6.1.0-18-amd64";
  server.arch = "x86_64";
  server.reboot = true;
  server.updates = 12;
  server.security_updates = -3;
  server.last_update = "2024-05-01 10:00";
  // Holds a quote, a backslash, a tab, a newline, a control character and a non-ASCII letter. Each
  // must be escaped or kept as UTF-8 in the TOML string for parsing to give back the same bytes.
  server.comment = "quote \" backslash \\ tab \t newline \n bell \x07 é";
  server.collapsed = true;
  server.scan_error = "";
  server.collector_ok = false;
  return server;
}

// Has vault fields, a key name containing "::" and a keyring entry with an empty comment. It also
// has a tab with one full and one bare server, and a tab with no servers, so headers, nested
// tables and empty arrays all appear in one document.
Dump sample_dump() {
  Dump dump;
  dump.exported_at = "2024-05-03 12:34:56";
  dump.kdf_salt = "000102030405060708090a0b0c0d0e0f";
  dump.verifier = "abcdef";
  dump.mark_missing = true;
  dump.keyring = {{.name = "ops::alice", .algo = "ssh-ed25519", .body = "AAAA", .comment = ""},
                  {.name = "bob", .algo = "ssh-rsa", .body = "BBBB", .comment = "bob@x"}};
  // Only the two required strings are set, so every optional member must be left out of the text
  // and come back unset.
  ServerDump bare{.ssh_hostname = "bare", .ip = "10.0.0.2"};
  dump.tabs = {
      {.name = "prod",
       .ssh_user = "root",
       .sudo = true,
       .sudo_password = "deadbeef",
       .self_key = "AAAA",
       .servers = {full_server(), bare}},
      {.name = "empty", .ssh_user = "admin", .sudo = false, .servers = {}},
  };
  return dump;
}

// Equal values alone would allow a different but equivalent text; rendering the parsed value again
// and comparing strings shows the output depends only on the value.
TEST(Dump, RendersAndParsesBackToTheSameDocument) {
  const Dump dump = sample_dump();
  const std::string text = render_dump(dump);
  auto parsed = parse_dump(text);
  ASSERT_TRUE(parsed) << parsed.error().chain() << "\n" << text;
  EXPECT_EQ(*parsed, dump);
  EXPECT_EQ(render_dump(*parsed), text);
}

// With one key, one tab and one server that sets only updates and collapsed, the expected text
// fixes the order: top-level scalars, then keyring entries, then each tab with its servers and
// their users as nested table arrays. Unset optionals such as os_name are absent, an empty history
// is written inline, and a user's keys form an inline string array.
TEST(Dump, WritesFieldsInTheirOrderAndLeavesAbsentOnesOut) {
  Dump dump;
  dump.exported_at = "2024-05-03 12:34:56";
  dump.keyring = {{.name = "k", .algo = "ssh-ed25519", .body = "AAAA", .comment = "c"}};
  ServerDump server{.ssh_hostname = "h",
                    .ip = "1.2.3.4",
                    .users = {{.name = "u", .keys = {"ssh-ed25519 AAAA c"}}}};
  server.updates = 7;
  server.collapsed = false;
  dump.tabs = {{.name = "t", .ssh_user = "root", .sudo = false, .servers = {server}}};
  EXPECT_EQ(render_dump(dump),
            "format = 1\n"
            "exported_at = \"2024-05-03 12:34:56\"\n"
            "mark_missing = false\n"
            "\n"
            "[[keyring]]\n"
            "name = \"k\"\n"
            "algo = \"ssh-ed25519\"\n"
            "body = \"AAAA\"\n"
            "comment = \"c\"\n"
            "\n"
            "[[tabs]]\n"
            "name = \"t\"\n"
            "ssh_user = \"root\"\n"
            "sudo = false\n"
            "\n"
            "[[tabs.servers]]\n"
            "ssh_hostname = \"h\"\n"
            "ip = \"1.2.3.4\"\n"
            "updates = 7\n"
            "collapsed = false\n"
            "history = []\n"
            "\n"
            "[[tabs.servers.users]]\n"
            "name = \"u\"\n"
            "keys = [ \"ssh-ed25519 AAAA c\" ]\n");
}

// An empty array cannot be written as [[...]] headers, so it appears as an inline assignment that
// parsing maps back to an empty vector.
TEST(Dump, EmptyDocumentHasInlineEmptyArraysAndReadsBack) {
  Dump dump;
  dump.exported_at = "2024-05-03 12:34:56";
  const std::string text = render_dump(dump);
  EXPECT_THAT(text, HasSubstr("keyring = []\n"));
  EXPECT_THAT(text, HasSubstr("tabs = []\n"));
  auto parsed = parse_dump(text);
  ASSERT_TRUE(parsed) << parsed.error().chain();
  EXPECT_EQ(*parsed, dump);

  // With keys but no tabs, "tabs = []" must stand before the first table header.
  dump.keyring = {{.name = "k", .algo = "a", .body = "b", .comment = ""}};
  // In TOML, a bare key after a [[keyring]] header belongs to that keyring entry, so "tabs = []"
  // placed after it would be read as a field of the key instead.
  auto again = parse_dump(render_dump(dump));
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, dump);
}

// Fields come in any order, with literal single-quoted strings and users as an inline array of
// tables. Format 0 is accepted, and unknown keys at the top and inside a server are skipped.
// sudo_password is kept as the text given, uppercase included.
TEST(Dump, AcceptsAnyLayoutOfTheSameStructure) {
  auto parsed = parse_dump(R"(
    keyring = []
    mark_missing = true
    exported_at = "yesterday"
    format = 0
    comment_from_the_future = "ignored"
    [[tabs]]
    sudo = true
    sudo_password = 'ABCDEF'
    name = 'T'
    ssh_user = 'root'
    [[tabs.servers]]
    history = []
    users = [ { keys = [], name = 'u' } ]
    collapsed = true
    ip = '::1'
    unknown = { nested = 1 }
    ssh_hostname = 'h'
  )");
  ASSERT_TRUE(parsed) << parsed.error().chain();
  EXPECT_EQ(parsed->format, 0u);
  ASSERT_EQ(parsed->tabs.size(), 1u);
  EXPECT_EQ(parsed->tabs[0].sudo_password, "ABCDEF");
  ASSERT_EQ(parsed->tabs[0].servers.size(), 1u);
  EXPECT_EQ(parsed->tabs[0].servers[0].ip, "::1");
  // A field missing from the text leaves its optional empty instead of defaulting to false.
  EXPECT_FALSE(parsed->tabs[0].servers[0].reboot.has_value());
  EXPECT_EQ(parsed->tabs[0].servers[0].users[0].name, "u");
}

// Valid fragments to build on: HEAD is the four top-level lines other than tabs, TAB a tab without
// its servers, and SERVER only a server's two required strings. Each case can then add just the
// fault it tests.
constexpr const char* HEAD =
    "format = 1\nexported_at = \"now\"\nmark_missing = false\nkeyring = []\n";
constexpr const char* TAB = "[[tabs]]\nname = \"t\"\nssh_user = \"root\"\nsudo = false\n";
constexpr const char* SERVER = "[[tabs.servers]]\nssh_hostname = \"h\"\nip = \"i\"\n";

TEST(Dump, RefusesWhatIsNotAnExport) {
  struct Case {
    std::string name;
    std::string text;
    std::string description;  // part of the cause under "not a tarnwick export"
  } cases[] = {
      {"syntax", "format = 1\nexported_at = \"now\nmark_missing = false\n", "line 2"},
      {"missing mark_missing", "format = 1\nexported_at = \"now\"\nkeyring = []\ntabs = []\n",
       "missing field `mark_missing`"},
      {"missing tabs", std::string(HEAD), "missing field `tabs`"},
      {"missing format", "exported_at = \"x\"\nmark_missing = true\nkeyring = []\ntabs = []\n",
       "missing field `format`"},
      {"negative format", "format = -1\nexported_at = \"x\"\nmark_missing = true\n",
       "invalid type for `format`: expected an unsigned 32-bit integer, found an integer"},
      {"format as text", "format = \"1\"\nexported_at = \"x\"\nmark_missing = true\n",
       "expected an unsigned 32-bit integer, found a string (line 1"},
      {"date-time instead of text",
       "format = 1\nexported_at = 2024-05-01T10:00:00\nmark_missing = false\n",
       "invalid type for `exported_at`: expected a string, found a date-time (line 2"},
      {"text instead of boolean",
       "format = 1\nexported_at = \"now\"\nmark_missing = \"yes\"\nkeyring = []\ntabs = []\n",
       "invalid type for `mark_missing`: expected a boolean, found a string (line 3"},
      {"tabs not an array", std::string(HEAD) + "tabs = 3\n",
       "invalid type for `tabs`: expected an array of tables, found an integer (line 5"},
      {"tab not a table", std::string(HEAD) + "tabs = [1]\n",
       "invalid type for `tabs[0]`: expected a table, found an integer"},
      {"tab sudo as text",
       std::string(HEAD) + "[[tabs]]\nname = \"t\"\nssh_user = \"r\"\n"
                           "sudo = \"no\"\nservers = []\n",
       "invalid type for `tabs[0].sudo`: expected a boolean, found a string (line 8"},
      {"tab without servers", std::string(HEAD) + TAB, "missing field `servers` in `tabs[0]`"},
      {"server without collapsed", std::string(HEAD) + TAB + SERVER,
       "missing field `collapsed` in `tabs[0].servers[0]`"},
      {"float updates", std::string(HEAD) + TAB + SERVER + "collapsed = false\nupdates = 1.5\n",
       "invalid type for `tabs[0].servers[0].updates`: expected an integer, found a "
       "floating-point number"},
      {"key line not text",
       std::string(HEAD) + TAB + SERVER +
           "collapsed = false\nhistory = []\n[[tabs.servers.users]]\nname = \"u\"\nkeys = [1]\n",
       "invalid type for `tabs[0].servers[0].users[0].keys[0]`: expected a string"},
      {"history sample without reboot",
       std::string(HEAD) + TAB + SERVER +
           "collapsed = false\nusers = []\n[[tabs.servers.history]]\ndate = \"d\"\n"
           "security = 1\nupdates = 2\n",
       "missing field `reboot` in `tabs[0].servers[0].history[0]`"},
      {"keyring entry without comment",
       "format = 1\nexported_at = \"now\"\nmark_missing = false\ntabs = []\n"
       "[[keyring]]\nname = \"k\"\nalgo = \"a\"\nbody = \"b\"\n",
       "missing field `comment` in `keyring[0]` (line 5"},
      {"not TOML at all", "\x89PNG\r\n", "line 1"},
  };
  // SCOPED_TRACE names the failing case; the cause is asserted non-null before it is dereferenced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_dump(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "not a tarnwick export");
    ASSERT_NE(parsed.error().cause(), nullptr);
    EXPECT_THAT(parsed.error().cause()->message(), HasSubstr(c.description));
  }
}

// The second text holds nothing but "format = 2" and still gets the version message, not a
// missing-field error. The chain is compared whole, so this error carries no "not a tarnwick
// export" wrapper.
TEST(Dump, RefusesANewerFormatByItsVersion) {
  for (const char* text : {"format = 2\nexported_at = \"x\"\nmark_missing = true\nkeyring = []\n"
                           "tabs = []\n",
                           "format = 2\n"}) {
    auto parsed = parse_dump(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().chain(),
              "export format 2 is newer than this tarnwick understands (1)");
  }
}

// Output is always lowercase, input is read in either case, and empty input maps to empty output
// both ways.
TEST(Hex, WritesLowercaseAndReadsBothCases) {
  EXPECT_EQ(to_hex({0x00, 0x7f, 0xab, 0xff}), "007fabff");
  EXPECT_EQ(to_hex({}), "");
  auto bytes = from_hex("007FaBfF");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<unsigned char>{0x00, 0x7f, 0xab, 0xff}));
  auto empty = from_hex("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// "abc" has only valid digits, yet its odd length is the whole error chain, with no cause. Every
// other text fails with "bad hex" over a cause starting "invalid hexadecimal digit", whether the
// fault is a letter past f, a prefix, a space, a sign or non-ASCII bytes.
TEST(Hex, RefusesOddLengthAndNonDigits) {
  EXPECT_EQ(from_hex("abc").error().chain(), "odd-length hex");
  EXPECT_EQ(from_hex("a").error().chain(), "odd-length hex");
  for (const char* text : {"0g", "g0", "zz", "0x12", "12 4", "-1", "\xc3\xa9"}) {
    auto bytes = from_hex(text);
    ASSERT_FALSE(bytes) << text;
    EXPECT_EQ(bytes.error().message(), "bad hex") << text;
    ASSERT_NE(bytes.error().cause(), nullptr);
    EXPECT_THAT(bytes.error().cause()->message(), StartsWith("invalid hexadecimal digit"));
  }
}

}  // namespace
}  // namespace tarnwick::transfer
