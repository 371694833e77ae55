/*
 * Filters audit rows by a case-insensitive substring search over six of their fields, keeping the
 * panel's order.
 */
#include "model/audit_panel.hpp"

#include <algorithm>
#include <array>

#include "util/lower.hpp"

namespace tarnwick::model {

bool audit_row_matches(const AuditRow& row, std::string_view filter) {
  if (filter.empty()) return true;
  // Lowered once per call; each field is lowered again for every row, and the time and error are
  // never searched.
  const std::string needle = util::to_lower(filter);
  const std::array<const std::string*, 6> fields{&row.server, &row.address, &row.account,
                                                 &row.key,    &row.action,  &row.outcome};
  return std::any_of(fields.begin(), fields.end(), [&](const std::string* text) {
    return util::to_lower(*text).find(needle) != std::string::npos;
  });
}

std::vector<const AuditRow*> filtered_audit_rows(const AuditPanel& panel, std::string_view filter) {
  std::vector<const AuditRow*> rows;
  for (const AuditRow& row : panel.rows) {
    // The pointers point into panel.rows and hold only while those rows are left unchanged.
    if (audit_row_matches(row, filter)) rows.push_back(&row);
  }
  return rows;
}

}  // namespace tarnwick::model
