#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The audit panel: the audit log's entries as read when it opened (and those written since),
// newest first.
namespace tarnwick::model {

// One line of the log as the panel shows it; the texts are as written, drawing masks them.
struct AuditRow {
  // UTC, as the log holds it.
  std::string time;
  std::string action;
  std::string server;
  std::string address;
  std::string account;
  std::string key;
  std::string outcome;
  std::string error;
};

// How many entries the panel reads from the log.
inline constexpr std::size_t AUDIT_PANEL_ROWS = 2000;

struct AuditPanel {
  std::vector<AuditRow> rows;
  // Rows of the filtered list scrolled past the panel's top; drawing clamps it.
  std::size_t scroll = 0;
  // Why the log could not be read, shown in the panel instead of its rows.
  std::optional<std::string> error;
};

// The filter of the matrix applied to a row: the filter's text found, regardless of case, in
// its server, address, account, key, action or outcome.
bool audit_row_matches(const AuditRow& row, std::string_view filter);

// The rows the filter keeps, in order.
std::vector<const AuditRow*> filtered_audit_rows(const AuditPanel& panel, std::string_view filter);

}  // namespace tarnwick::model
