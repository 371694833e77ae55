/*
 * Feeds one simulated server hostile content and checks that the scan, key and action jobs turn it
 * into well-formed results. The first test plants escape sequences, invalid bytes, megabyte lines,
 * fake marker lines and thousands of accounts in the files a scan reads, then checks the report
 * field by field, with all_valid walking every text field of it. The second runs one script whose
 * marker line carries such bytes through both the key job and the action job.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "util/utf8.hpp"

namespace tarnwick::fleet {
namespace {

using namespace executor;

constexpr std::size_t BULK_ACCOUNTS = 3000;
// 2^20 = 1,048,576 bytes: the length of the filler in the huge key line and of the run of commas
// that ends the history file.
constexpr std::size_t HUGE_LINE = 1 << 20;

// True only if every fact key and value, user name, key line and history date in the report is
// valid UTF-8; once ok is false, && skips the remaining checks, but the loops still run to their
// end.
bool all_valid(const ScanReport& report) {
  bool ok = true;
  for (const auto& [key, value] : report.facts) {
    ok = ok && util::is_valid_utf8(key) && util::is_valid_utf8(value);
  }
  for (const ReportedUser& user : report.users) {
    ok = ok && util::is_valid_utf8(user.name);
    for (const std::string& line : user.key_lines) ok = ok && util::is_valid_utf8(line);
  }
  for (const HistoryRow& row : report.history) ok = ok && util::is_valid_utf8(row.date);
  return ok;
}

class FleetHostile : public FleetTest {};

// A server whose files are full of escape sequences, invalid UTF-8, huge lines, fake markers
// and thousands of accounts is scanned without harm: every text arrives as valid UTF-8 data,
// and nothing it prints inside a field becomes a marker of its own.
TEST_F(FleetHostile, ScanOfAHostileServer) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.write_file("/etc/os-release", "NAME=\"\x1b]0;owned\x07\x1b[31mRed\xff\xfe OS\"\n");
  // The script reads the account count from $1 and the escape-laden name from $2; the bulk
  // accounts get uids 20001 to 23000 and the odd one gets 19999.
  server.run(R"sh(set -eu
i=1
while [ "$i" -le "$1" ]; do
  printf 'bulk%s:x:%s:100::/nonexistent:/usr/sbin/nologin\n' "$i" "$((20000 + i))"
  i=$((i + 1))
done >> /etc/passwd
printf '%s:x:19999:100::/nonexistent:/usr/sbin/nologin\n' "$2" >> /etc/passwd
)sh",
             {std::to_string(BULK_ACCOUNTS), "esc\x1b[2Jname"});
  const std::string huge = "ssh-ed25519 " + std::string(HUGE_LINE, 'A') + " huge";
  // Appended through stdin after the existing content, so Fleet::client_public_key() stays first
  // in the expected key_lines; the marker-like lines at the end must neither end the scan nor
  // start a user.
  server.run("cat >> /root/.ssh/authorized_keys", {},
             huge + "\n" +
                 "ssh-ed25519 \xff\xfe\xfd bad\n"
                 "ssh-rsa AAAACR cr\r\n"
                 "ssh-ed25519 AAAAESC \x1b[31mred\x1b[0m\n"
                 "TARNWICK_USER injected\n"
                 "TARNWICK_DONE\n");
  server.write_file("/var/lib/tarnwick/history.csv",
                    "\x1b[2J,1,2,1\n"
                    "2024-01-01,99999999999999999999,1,1\n"
                    "2024-01-02,1,2\n"
                    "\xff\xfe,3,4,1\n" +
                        std::string(HUGE_LINE, ',') + "\n",
                    "600");

  const JobEvent event = run_scan_job({{1, server.address(), "root", {}}, true, {}});
  ASSERT_TRUE(std::holds_alternative<Scanned>(event)) << std::get<ScanFailed>(event).message;
  const ScanReport& report = std::get<Scanned>(event).report;
  EXPECT_TRUE(all_valid(report));

  ASSERT_FALSE(report.facts.empty());
  EXPECT_EQ(report.facts[0].first, "os_name");
  // The quotes are stripped and the escape sequences kept byte for byte, while each of the invalid
  // bytes \xff and \xfe becomes its own three-byte replacement character.
  EXPECT_EQ(report.facts[0].second, "\x1b]0;owned\x07\x1b[31mRed\xef\xbf\xbd\xef\xbf\xbd OS");

  const auto bulk = std::count_if(report.users.begin(), report.users.end(),
                                  [](const ReportedUser& u) { return u.name.starts_with("bulk"); });
  EXPECT_EQ(static_cast<std::size_t>(bulk), BULK_ACCOUNTS);
  const auto named = [&](const std::string& name) {
    return std::find_if(report.users.begin(), report.users.end(),
                        [&](const ReportedUser& u) { return u.name == name; });
  };
  EXPECT_NE(named("esc\x1b[2Jname"), report.users.end());
  EXPECT_EQ(named("injected"), report.users.end());

  const auto root = named("root");
  ASSERT_NE(root, report.users.end());
  // Only key lines are reported: neither invalid bytes where the key belongs nor marker text.
  EXPECT_EQ(root->key_lines,
            (std::vector<std::string>{Fleet::client_public_key(), huge, "ssh-rsa AAAACR cr",
                                      "ssh-ed25519 AAAAESC \x1b[31mred\x1b[0m"}));

  // Three rows survive. The escape date is kept, and the row with a twenty-digit field, larger
  // than any 64-bit integer, is dropped. The three-field row is kept with false as its last field,
  // the invalid date bytes are replaced, and the megabyte line of commas is dropped.
  EXPECT_EQ(report.history, (std::vector<HistoryRow>{{"\x1b[2J", 1, 2, true},
                                                     {"2024-01-02", 1, 2, false},
                                                     {"\xef\xbf\xbd\xef\xbf\xbd", 3, 4, true}}));
}

// Marker lines printed by a hostile script: escape sequences and invalid bytes in the fields,
// a 4 MB line, and no newline at the end.
TEST_F(FleetHostile, HostileMarkerLinesFromAScript) {
  Fleet fleet(1);
  // Prints the marker with an escape sequence and the invalid byte \377 in its account field, then
  // four million 'A' bytes with no final newline, then \377 and an escape sequence on stderr.
  const std::string script =
      "printf 'TARNWICK_OK action=add account=\\033[2J\\377\\n'\n"
      "head -c 4000000 /dev/zero | tr '\\0' A\n"
      "printf '\\377\\033]0;x\\007' >&2\n";
  const JobEvent event =
      run_key_job({{1, fleet[0].address(), "root", {}}, script, "a", "body", true, {}});
  ASSERT_TRUE(std::holds_alternative<KeyOk>(event));
  // The summary names the account from the marker line, not the job's "a", with \377 replaced and
  // the escape sequence kept.
  EXPECT_EQ(std::get<KeyOk>(event).summary, "added to \x1b[2J\xef\xbf\xbd");

  const ActionDone done =
      run_action_job({{1, fleet[0].address(), "root", {}}, script, "TARNWICK_HOMES_DONE", {}});
  // The script never prints TARNWICK_HOMES_DONE, the marker this action expects, so the job fails
  // and reports its stderr, again with the invalid byte replaced.
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error, "\xef\xbf\xbd\x1b]0;x\x07");
}

}  // namespace
}  // namespace tarnwick::fleet
