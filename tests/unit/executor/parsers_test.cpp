/*
 * Checks the parsers that turn a remote script's printed output into reports: signed 64-bit
 * integers, scan output with facts, users, keys and update history, the summary of a key change,
 * the reason a deletion was refused, and home directory audits. Each parser keys on TARNWICK_
 * marker words and drops lines that do not fit their expected shape, leaving the rest of the
 * report intact. The cases pin down exactly which malformed lines are dropped and which spacing is
 * kept.
 */
#include "executor/parsers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tarnwick::executor {
namespace {

using Facts = std::vector<std::pair<std::string, std::string>>;

// Accepted text is one optional sign followed by ASCII digits, with leading zeros allowed; one
// past either end of the range, such as 9223372036854775808, gives nullopt instead of wrapping,
// and so do empty text, a lone or doubled sign, fractions, exponents, leading space and non-ASCII
// digits.
TEST(ParseInt64, SignedDecimalsWithinRange) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"12", 12},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"x", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int64(c.text), c.value) << c.text;
}

TEST(ParseScanOutput, FactsUsersKeysAndHistory) {
  // A fact splits at the first space after its key and keeps the rest verbatim, so "kernel  6.1
  // \r" yields " 6.1 " with only the carriage return dropped, "os_version " yields an empty value
  // and "reboot" with no space is dropped. A key line before any user line has no owner and is
  // dropped.
  const std::string out =
      "TARNWICK_FACT os_name Debian GNU/Linux\n"
      "TARNWICK_FACT os_version \n"
      "TARNWICK_FACT reboot\n"
      "TARNWICK_FACT kernel  6.1 \r\n"
      "TARNWICK_KEY ssh-ed25519 ORPHAN before any user\n"
      "TARNWICK_HIST 2024-05-01,3,12\n"
      "TARNWICK_HIST 2024-05-02,x,12\n"
      "TARNWICK_HIST ,3,12,1\n"
      "TARNWICK_HIST  2024-05-03 , +1 , 2 , 1 ,extra\n"
      "TARNWICK_HIST 2024-05-04,1\n"
      "TARNWICK_HIST 2024-05-05,1,2,yes\n"
      "TARNWICK_USER root\n"
      "TARNWICK_KEY ssh-ed25519 AAAA one\n"
      "TARNWICK_KEY command=\"x\" ssh-rsa BBBB two  \n"
      "TARNWICK_USER  spaced name \n"
      "TARNWICK_USER\n"
      "TARNWICK_USERX nobody\n"
      "noise TARNWICK_USER inside\n"
      "TARNWICK_DONE\n";
  const ScanReport report = parse_scan_output(out);
  // Only the three well-formed facts survive, in their input order.
  EXPECT_EQ(report.facts,
            (Facts{{"os_name", "Debian GNU/Linux"}, {"os_version", ""}, {"kernel", " 6.1 "}}));
  // Names after the single separating space are kept verbatim, so " spaced name " keeps both its
  // spaces; a bare TARNWICK_USER, TARNWICK_USERX, and a marker in mid-line are not user lines.
  ASSERT_EQ(report.users.size(), 2u);
  EXPECT_EQ(report.users[0],
            (ReportedUser{"root", {"ssh-ed25519 AAAA one", "command=\"x\" ssh-rsa BBBB two  "}}));
  EXPECT_EQ(report.users[1], (ReportedUser{" spaced name ", {}}));
  // History rows need a date and two counts: "x" as a count, an empty date or only two fields drop
  // the row. Fields are trimmed and "+1" is accepted, so " 1 " as the fourth field gives true
  // while "yes" keeps the row as false and a fifth field is ignored.
  EXPECT_EQ(report.history, (std::vector<HistoryRow>{{"2024-05-01", 3, 12, false},
                                                     {"2024-05-03", 1, 2, true},
                                                     {"2024-05-05", 1, 2, false}}));
}

// A login shell's title sequence without a line feed runs into the first marker.
TEST(ParseScanOutput, TextBeforeTheFirstMarkerDoesNotHideIt) {
  // Each noise text ends right where the first marker begins, with or without a line feed, and the
  // facts and users must come out as if it were absent.
  for (const char* noise : {"\x1b]0;deploy@web1\x07", "Welcome\n\x1b]0;t\x07", "motd\n"}) {
    const std::string out = std::string(noise) +
                            "TARNWICK_FACT os_name Debian\nTARNWICK_USER root\n"
                            "TARNWICK_KEY ssh-ed25519 AAAA k\nTARNWICK_DONE\n";
    const ScanReport report = parse_scan_output(out);
    EXPECT_EQ(report.facts, (Facts{{"os_name", "Debian"}})) << noise;
    EXPECT_EQ(report.users, (std::vector<ReportedUser>{{"root", {"ssh-ed25519 AAAA k"}}}));
  }
  // The homes parser likewise finds its first marker behind a title sequence with no line feed.
  const HomesReport homes =
      parse_homes_output("\x1b]0;t\x07TARNWICK_HOME a\t1000\t/home/a\t1\t4\t5\t0\n");
  EXPECT_EQ(homes.homes, (std::vector<HomeRow>{{"a", 1000, "/home/a", true, 4, 5, false}}));
}

// An UNREADABLE line for alice leaves her listed with no keys even though a key line came before
// it; svc is listed as unreadable without any user line, and an UNREADABLE with no name is
// dropped.
TEST(ParseScanOutput, UnreadableAccountsAreNamedAndHaveNoKeyLines) {
  const ScanReport report = parse_scan_output(
      "TARNWICK_USER alice\n"
      "TARNWICK_KEY ssh-ed25519 AAAA stray\n"
      "TARNWICK_UNREADABLE alice\n"
      "TARNWICK_UNREADABLE svc\n"
      "TARNWICK_USER bob\n"
      "TARNWICK_KEY ssh-ed25519 BBBB bob\n"
      "TARNWICK_UNREADABLE\n"
      "TARNWICK_DONE\n");
  EXPECT_EQ(report.users,
            (std::vector<ReportedUser>{{"alice", {}}, {"bob", {"ssh-ed25519 BBBB bob"}}}));
  EXPECT_EQ(report.unreadable, (std::vector<std::string>{"alice", "svc"}));
}

TEST(ParseScanOutput, EmptyAndMarkerOnlyOutputsGiveEmptyReports) {
  // Empty text, a lone end marker without a newline, and blank lines of either ending all give a
  // report equal to the default one.
  EXPECT_EQ(parse_scan_output(""), ScanReport{});
  EXPECT_EQ(parse_scan_output("TARNWICK_DONE"), ScanReport{});
  EXPECT_EQ(parse_scan_output("\n\n\r\n"), ScanReport{});
}

// The first line holding TARNWICK_OK decides, even inside other text as in "xTARNWICK_OKx"; add
// gives "added to", remove gives "removed from", the last account= wins, a missing account leaves
// the text ending in "to ", and any other action or no OK line gives "done".
TEST(ParseKeyResult, SummaryFromTheFirstOkLine) {
  const struct {
    const char* out;
    const char* summary;
  } cases[] = {
      {"TARNWICK_OK action=add account=deploy\n", "added to deploy"},
      {"noise\nTARNWICK_OK action=remove account=ops\nTARNWICK_OK action=add account=x\n",
       "removed from ops"},
      {"TARNWICK_OK account=a action=add account=b\n", "added to b"},
      {"TARNWICK_OK action=add\n", "added to "},
      {"TARNWICK_OK action=reboot host=h\n", "done"},
      {"xTARNWICK_OKx action=add account=z\n", "added to z"},
      {"nothing here\n", "done"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_key_result(c.out), c.summary) << c.out;
}

// Known refusal codes map to fixed texts and any other code, even an empty one, becomes "refused:
// " plus the code; nullopt comes back when refused= is absent, when the action is not userdel, or
// when there is no output.
TEST(ParseUserdelRefusal, CodesAndTheirTexts) {
  const struct {
    const char* out;
    std::optional<std::string> refusal;
  } cases[] = {
      {"TARNWICK_OK action=userdel account=bob refused=keys_present\n",
       "still has authorized keys"},
      {"TARNWICK_OK action=userdel account=bob refused=keys_unknown\n",
       "authorized keys could not be read"},
      {"TARNWICK_OK action=userdel account=bob refused=no_such_user\n", "no such account"},
      {"TARNWICK_OK action=userdel account=bob refused=system_account\n",
       "system account (uid below 1000)"},
      {"TARNWICK_OK action=userdel account=bob refused=unsafe_home\n",
       "home directory is a shared path"},
      {"TARNWICK_OK action=userdel account=bob refused=home_not_owned\n",
       "home directory belongs to someone else"},
      {"TARNWICK_OK action=userdel account=bob refused=user_busy\n", "processes still running"},
      {"TARNWICK_OK action=userdel account=bob refused=home_has_mount\n",
       "home directory holds a mount point"},
      {"TARNWICK_OK action=userdel account=bob refused=mounts_unknown\n",
       "mount points under the home could not be checked"},
      {"TARNWICK_OK action=userdel account=bob refused=quota\n", "refused: quota"},
      {"TARNWICK_OK action=userdel account=bob refused=\n", "refused: "},
      {"TARNWICK_OK action=userdel account=bob\n", std::nullopt},
      {"TARNWICK_OK action=add account=bob refused=user_busy\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_userdel_refusal(c.out), c.refusal) << c.out;
}

// Home lines need seven tab-separated fields: name, uid, home, a flag, size, time and a flag.
// Fields are trimmed, "+8" and a time of -1 are accepted and an eighth field is ignored, while six
// fields, an empty name, a bad uid or a blank size drop the line; an empty home is kept. Orphan
// lines need a path, a size and a third field, where an empty time reads as 0.
TEST(ParseHomesOutput, HomeAndOrphanLines) {
  const std::string out =
      "TARNWICK_HOME alice\t1000\t/home/alice\t1\t120\t1700000000\t0\n"
      "TARNWICK_HOME root\t 0 \t/root\t 1 \t+8\t-1\t1\textra\n"
      "TARNWICK_HOME six\t1001\t/home/six\t1\t1\t1\n"
      "TARNWICK_HOME \t1002\t/home/x\t1\t1\t1\t0\n"
      "TARNWICK_HOME bad\tx\t/home/bad\t1\t1\t1\t0\n"
      "TARNWICK_HOME nosize\t1003\t/home/n\t1\t \t1\t0\n"
      "TARNWICK_HOME nohome\t1004\t\t0\t0\t0\t0\n"
      "TARNWICK_ORPHAN /home/old\t40\t\n"
      "TARNWICK_ORPHAN /home/gone\t4\t 1600000000 \n"
      "TARNWICK_ORPHAN /home/two\t4\n"
      "TARNWICK_ORPHAN \t4\t5\n"
      "TARNWICK_ORPHAN /home/bad\tz\t5\n"
      "TARNWICK_ORPHAN /home/badtime\t4\tq\n"
      "TARNWICK_HOMES_DONE\n";
  const HomesReport report = parse_homes_output(out);
  // Only alice, root and nohome survive, in input order.
  EXPECT_EQ(report.homes,
            (std::vector<HomeRow>{{"alice", 1000, "/home/alice", true, 120, 1700000000, false},
                                  {"root", 0, "/root", true, 8, -1, true},
                                  {"nohome", 1004, "", false, 0, 0, false}}));
  // The two-field, empty-path, bad-size and bad-time orphan lines are dropped.
  EXPECT_EQ(report.orphans,
            (std::vector<OrphanRow>{{"/home/old", 40, 0}, {"/home/gone", 4, 1600000000}}));
}

TEST(ParseHomesOutput, ShortLinesAreIgnored) {
  // Lines too short to hold a whole marker are skipped, giving the default report.
  EXPECT_EQ(parse_homes_output("TARNWICK_HOME\nTARNWICK_ORPH\n\n"), HomesReport{});
}

}  // namespace
}  // namespace tarnwick::executor
