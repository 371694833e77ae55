#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Readers of the marker lines the remote scripts print. Malformed lines are skipped one by
// one; nothing a server prints makes a parser fail. Text that a login shell prints before the
// first marker, even without a line feed, does not hide that marker.
namespace tarnwick::executor {

struct ReportedUser {
  std::string name;
  std::vector<std::string> key_lines;  // in file order

  friend bool operator==(const ReportedUser&, const ReportedUser&) = default;
};

struct HistoryRow {
  std::string date;
  std::int64_t security = 0;
  std::int64_t updates = 0;
  bool reboot = false;

  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

struct ScanReport {
  std::vector<std::pair<std::string, std::string>> facts;  // (key, value) in output order
  std::vector<ReportedUser> users;
  std::vector<HistoryRow> history;
  // Accounts whose authorized_keys exists (or may exist) but could not be read: what is known
  // of their keys stays as it was. A listed account among them has no key lines here.
  std::vector<std::string> unreadable = {};

  friend bool operator==(const ScanReport&, const ScanReport&) = default;
};

struct HomeRow {
  std::string account;
  std::int64_t uid = 0;
  std::string home;
  bool exists = false;
  std::int64_t size_kb = 0;
  std::int64_t mtime = 0;
  bool busy = false;

  friend bool operator==(const HomeRow&, const HomeRow&) = default;
};

struct OrphanRow {
  std::string path;
  std::int64_t size_kb = 0;
  std::int64_t mtime = 0;

  friend bool operator==(const OrphanRow&, const OrphanRow&) = default;
};

struct HomesReport {
  std::vector<HomeRow> homes;
  std::vector<OrphanRow> orphans;

  friend bool operator==(const HomesReport&, const HomesReport&) = default;
};

// A signed 64-bit decimal with an optional leading "+" or "-"; nothing else, no overflow.
std::optional<std::int64_t> parse_int64(std::string_view text);

// The facts, accounts with their key lines, and history samples of a scan's output.
ScanReport parse_scan_output(std::string_view out);

// The summary of a key job: "added to {}", "removed from {}" or "done".
std::string parse_key_result(std::string_view out);

// The text shown for a refusal code of the delete script.
std::string refusal_text(std::string_view code);

// The refusal reported by the delete script, or nothing when it deleted the account.
std::optional<std::string> parse_userdel_refusal(std::string_view out);

HomesReport parse_homes_output(std::string_view out);

}  // namespace tarnwick::executor
