/*
 * Checks the one-line JSON form of an audit entry. entry_line writes every field in a fixed order,
 * with null for optional text that is unset, and ends the text with one line feed.
 * parse_entry_line reads such a line, without its line feed, back into an Entry, and refuses
 * anything that is not one flat object with a known outcome. full_entry sets every field except
 * group and error, and each test changes only the fields it is about.
 */
#include "audit/entry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::audit {
namespace {

// Leaves group and error unset, so the first test sees both written as null. Also the base the
// other tests copy and vary.
Entry full_entry() {
  Entry entry;
  entry.time = "2026-12-14T15:53:08Z";
  entry.user = "ops";
  entry.version = "1.4.0";
  entry.action = "key-add";
  entry.tab = "prod";
  entry.server = "web1";
  entry.address = "10.0.0.7";
  entry.login = "deploy";
  entry.sudo = true;
  entry.account = "alice";
  entry.key = "ops::laptop";
  entry.fingerprint = "SHA256:abc";
  entry.outcome = Outcome::Queued;
  return entry;
}

// The expected text is several raw literals joined into one string. Field order is fixed, and the
// trailing "\n" is part of what entry_line returns.
TEST(AuditEntry, OneObjectOnOneLineWithNullForWhatItDoesNotName) {
  EXPECT_EQ(entry_line(full_entry()),
            R"({"time":"2026-12-14T15:53:08Z","user":"ops","version":"1.4.0","action":"key-add",)"
            R"("tab":"prod","server":"web1","address":"10.0.0.7","login":"deploy","sudo":true,)"
            R"("account":"alice","group":null,"key":"ops::laptop","fingerprint":"SHA256:abc",)"
            R"("outcome":"queued","error":null})"
            "\n");
}

// Each case gives the error text, the JSON string expected right after "error":, and what parsing
// hands back. Control characters, quotes and backslashes are escaped, so a log line never holds a
// raw line feed. An invalid byte is written as a replacement sequence and reads back as that
// sequence, not as the original byte. Valid non-ASCII UTF-8 passes through unescaped.
TEST(AuditEntry, TextsFromOutsideNeverBreakTheLineAndComeBackAsWritten) {
  struct Case {
    std::string text;
    std::string written;
    std::string read_back;
  };
  // The NUL case builds its string with an explicit length of 8; the literal alone would stop at
  // the NUL.
  const Case cases[] = {
      {"line\nbreak", R"("line\nbreak")", "line\nbreak"},
      {"cr\rtab\t", R"("cr\rtab\t")", "cr\rtab\t"},
      {std::string("nul\0esc\x1b", 8), R"("nul\u0000esc\u001b")", std::string("nul\0esc\x1b", 8)},
      {R"(quote" back\)", R"("quote\" back\\")", R"(quote" back\)"},
      {"bad \xff utf8", "\"bad \xef\xbf\xbd utf8\"", "bad \xef\xbf\xbd utf8"},
      {"über ✓", "\"über ✓\"", "über ✓"},
  };
  for (const Case& c : cases) {
    Entry entry = full_entry();
    entry.outcome = Outcome::Failed;
    entry.error = c.text;
    const std::string line = entry_line(entry);
    // error is the last field, so its written value is followed directly by the closing brace.
    EXPECT_NE(line.find("\"error\":" + c.written + "}"), std::string::npos) << line;
    // The first line feed found must be the final character, so escaping left no line feed inside
    // the object.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    // parse_entry_line takes the line without its line feed, so the last character is cut off
    // first.
    const std::optional<Entry> parsed = parse_entry_line(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->error, c.read_back);
  }
}

// Sets group and a false sudo, so the non-null group and the other boolean are covered too. The
// whole Entry is compared, so every field must survive the round trip for each of the five
// outcomes.
TEST(AuditEntry, EveryOutcomeAndFieldReadsBack) {
  for (const Outcome outcome :
       {Outcome::Queued, Outcome::Ok, Outcome::Failed, Outcome::Rejected, Outcome::Cancelled}) {
    Entry entry = full_entry();
    entry.outcome = outcome;
    entry.group = "wheel";
    entry.sudo = false;
    const std::string line = entry_line(entry);
    EXPECT_EQ(parse_entry_line(line.substr(0, line.size() - 1)), entry) << line;
  }
  EXPECT_EQ(outcome_name(Outcome::Rejected), "rejected");
}

// Torn, outcome-less, unknown-outcome, nested, trailing-text and bad-escape lines each give an
// empty optional.
TEST(AuditEntry, LinesThatAreNotEntriesAreRefused) {
  const char* lines[] = {
      "",
      "garbage",
      R"({"time":"t","action":"reboot","outcome":"queued")",           // torn
      R"({"time":"t","action":"reboot"})",                             // no outcome
      R"({"time":"t","action":"reboot","outcome":"maybe"})",           // unknown outcome
      R"({"time":"t","action":"reboot","outcome":"ok","x":{"y":1}})",  // nested
      R"({"time":"t","action":"reboot","outcome":"ok"} trailing)",
      R"({"time":"t","action":"reboot","outcome":"o\k"})",  // bad escape
  };
  for (const char* line : lines) EXPECT_FALSE(parse_entry_line(line)) << line;
  // Whitespace between tokens is accepted. So is an unknown top-level field with a non-string
  // value, while a nested object is refused.
  const std::optional<Entry> spaced =
      parse_entry_line(R"( { "time" : "t" , "action":"reboot", "outcome":"ok", "new":true } )");
  ASSERT_TRUE(spaced) << "spaces and unknown fields are fine";
  EXPECT_EQ(spaced->action, "reboot");
  const std::optional<Entry> escaped =
      parse_entry_line(R"({"time":"t","action":"\u00fc\ud83d\ude00","outcome":"ok"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->action, "ü😀");
}

TEST(AuditEntry, UtcTime) {
  // Zero seconds maps to the epoch. The text has whole seconds and a Z suffix.
  EXPECT_EQ(utc_time(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_time(1'767'261'600), "2026-01-01T10:00:00Z");
}

}  // namespace
}  // namespace tarnwick::audit
