/*
 * Reads the marker lines that the remote scripts print into reports. The scan and homes parsers
 * start at the first "TARNWICK_" in the output, split it into lines and match each line against a
 * prefix; a line that matches none, or whose fields do not parse, is dropped without ending the
 * parse. Scan output fills facts, users with key lines attached to the last user seen, history
 * rows and unreadable accounts; homes output fills home and orphan rows. Key and delete results
 * come from the first line anywhere that holds their marker. Numbers go through parse_int64, which
 * rejects any non-digit and any overflow.
 */
#include "executor/parsers.hpp"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace tarnwick::executor {
namespace {

constexpr std::string_view FACT_PREFIX = "TARNWICK_FACT ";
constexpr std::string_view USER_PREFIX = "TARNWICK_USER ";
constexpr std::string_view KEY_PREFIX = "TARNWICK_KEY ";
constexpr std::string_view HIST_PREFIX = "TARNWICK_HIST ";
constexpr std::string_view UNREADABLE_PREFIX = "TARNWICK_UNREADABLE ";
constexpr std::string_view MARKER_START = "TARNWICK_";
constexpr std::string_view HOME_PREFIX = "TARNWICK_HOME ";
constexpr std::string_view ORPHAN_PREFIX = "TARNWICK_ORPHAN ";
constexpr std::string_view USERDEL_MARKER = "TARNWICK_OK action=userdel";

// The output from its first marker on: what comes before it is the login shell's, not ours.
std::vector<std::string_view> marker_lines(std::string_view out) {
  // The marker is found anywhere, not only at a line start, so "motd textTARNWICK_FACT ..." yields
  // a line that begins at the marker.
  const std::size_t first = out.find(MARKER_START);
  return util::split_lines(first == std::string_view::npos ? std::string_view()
                                                           : out.substr(first));
}

// Keeps empty fields and always returns at least one: "a,,b" gives three fields, and "" gives one
// empty field.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The rest of the line after the prefix, or nothing when the line does not start with it.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

// A row needs a non-empty date and two integer counts; a fourth field sets reboot only when it
// trims to "1", and any fields after it are ignored.
std::optional<HistoryRow> parse_history_row(std::string_view sample) {
  const std::vector<std::string_view> fields = split_at(sample, ',');
  if (fields.size() < 3) return std::nullopt;
  const std::string_view date = util::trim(fields[0]);
  if (date.empty()) return std::nullopt;
  const auto security = parse_int64(util::trim(fields[1]));
  const auto updates = parse_int64(util::trim(fields[2]));
  if (!security || !updates) return std::nullopt;
  const bool reboot = fields.size() > 3 && util::trim(fields[3]) == "1";
  return HistoryRow{std::string(date), *security, *updates, reboot};
}

std::optional<std::string_view> first_line_containing(std::string_view out,
                                                      std::string_view needle) {
  for (std::string_view line : util::split_lines(out)) {
    if (line.find(needle) != std::string_view::npos) return line;
  }
  return std::nullopt;
}

// Seven tab fields as the homes script prints them: account, uid, home, exists, size, mtime and
// busy. The flags are true only for "1", the home is kept untrimmed, and the account must not be
// empty.
std::optional<HomeRow> parse_home_row(std::string_view rest) {
  const std::vector<std::string_view> f = split_at(rest, '\t');
  if (f.size() < 7 || f[0].empty()) return std::nullopt;
  const auto uid = parse_int64(util::trim(f[1]));
  const auto size = parse_int64(util::trim(f[4]));
  const auto mtime = parse_int64(util::trim(f[5]));
  if (!uid || !size || !mtime) return std::nullopt;
  return HomeRow{std::string(f[0]),       *uid,  std::string(f[2]),
                 util::trim(f[3]) == "1", *size, *mtime,
                 util::trim(f[6]) == "1"};
}

std::optional<OrphanRow> parse_orphan_row(std::string_view rest) {
  const std::vector<std::string_view> f = split_at(rest, '\t');
  if (f.size() < 3 || f[0].empty()) return std::nullopt;
  const auto size = parse_int64(util::trim(f[1]));
  if (!size) return std::nullopt;
  const std::string_view mtime_text = util::trim(f[2]);
  // An empty mtime counts as 0, while an empty size drops the whole row.
  const auto mtime = mtime_text.empty() ? std::optional<std::int64_t>(0) : parse_int64(mtime_text);
  if (!mtime) return std::nullopt;
  return OrphanRow{std::string(f[0]), *size, *mtime};
}

}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the minimum value fits.
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses before value*10-digit could pass MIN. With value -922337203685477580, digit 8 gives
    // a bound of -922337203685477580 and is kept, landing exactly on MIN; digit 9 gives a bound of
    // -922337203685477579 and is refused. Integer division truncates toward zero, which keeps the
    // bound exact.
    if (value < (MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // "+9223372036854775808" accumulates to MIN, whose negation would overflow, so only a "-" sign
  // may reach that value.
  if (value == MIN) return std::nullopt;
  return -value;
}

ScanReport parse_scan_output(std::string_view out) {
  ScanReport report;
  for (std::string_view line : marker_lines(out)) {
    if (auto rest = after(line, FACT_PREFIX)) {
      // A fact only needs one space: "TARNWICK_FACT os_version " gives key "os_version" with an
      // empty value.
      const std::size_t space = rest->find(' ');
      if (space == std::string_view::npos) continue;
      report.facts.emplace_back(std::string(rest->substr(0, space)),
                                std::string(rest->substr(space + 1)));
    } else if (auto name = after(line, USER_PREFIX)) {
      report.users.push_back(ReportedUser{std::string(*name), {}});
    } else if (auto key = after(line, KEY_PREFIX)) {
      // A key line that comes before any TARNWICK_USER line is dropped.
      if (!report.users.empty()) report.users.back().key_lines.emplace_back(*key);
    } else if (auto sample = after(line, HIST_PREFIX)) {
      if (auto row = parse_history_row(*sample)) report.history.push_back(std::move(*row));
    } else if (auto unreadable = after(line, UNREADABLE_PREFIX)) {
      // An unreadable account need not follow its own TARNWICK_USER line; in that case no user's
      // keys are cleared and the account is only listed.
      report.unreadable.emplace_back(*unreadable);
      // Lines of a file that could not be read whole are not its keys.
      if (!report.users.empty() && report.users.back().name == *unreadable) {
        report.users.back().key_lines.clear();
      }
    }
  }
  return report;
}

std::string parse_key_result(std::string_view out) {
  // Searches the whole output, not only from the first marker. A missing marker or an unknown
  // action gives "done", and a missing account= leaves the name empty.
  const auto line = first_line_containing(out, "TARNWICK_OK");
  if (!line) return "done";
  std::string_view action;
  std::string_view account;
  for (std::string_view word : util::split_whitespace(*line)) {
    if (word.starts_with("action=")) action = word.substr(7);
    if (word.starts_with("account=")) account = word.substr(8);
  }
  if (action == "add") return "added to " + std::string(account);
  if (action == "remove") return "removed from " + std::string(account);
  return "done";
}

// Maps the delete script's refused= codes to text; an unknown code is shown as "refused: "
// followed by the code.
std::string refusal_text(std::string_view code) {
  if (code == "no_such_user") return "no such account";
  if (code == "system_account") return "system account (uid below 1000)";
  if (code == "unsafe_home") return "home directory is a shared path";
  if (code == "home_not_owned") return "home directory belongs to someone else";
  if (code == "keys_present") return "still has authorized keys";
  if (code == "keys_unknown") return "authorized keys could not be read";
  if (code == "user_busy") return "processes still running";
  if (code == "home_has_mount") return "home directory holds a mount point";
  if (code == "mounts_unknown") return "mount points under the home could not be checked";
  return "refused: " + std::string(code);
}

std::optional<std::string> parse_userdel_refusal(std::string_view out) {
  // The success line and a refusal share this marker: a line with a refused= word gives its text,
  // and one without it means the account was deleted.
  const auto line = first_line_containing(out, USERDEL_MARKER);
  if (!line) return std::nullopt;
  for (std::string_view word : util::split_whitespace(*line)) {
    if (word.starts_with("refused=")) return refusal_text(word.substr(8));
  }
  return std::nullopt;
}

HomesReport parse_homes_output(std::string_view out) {
  HomesReport report;
  for (std::string_view line : marker_lines(out)) {
    // Lines shorter than "TARNWICK_HOME " (14 characters) cannot match either prefix, since the
    // orphan prefix is longer still.
    if (line.size() < 14) continue;
    if (auto rest = after(line, HOME_PREFIX)) {
      if (auto row = parse_home_row(*rest)) report.homes.push_back(std::move(*row));
    } else if (auto orphan = after(line, ORPHAN_PREFIX)) {
      if (auto row = parse_orphan_row(*orphan)) report.orphans.push_back(std::move(*row));
    }
  }
  return report;
}

}  // namespace tarnwick::executor
