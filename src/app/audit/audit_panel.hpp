#pragma once

#include "app/core/app.hpp"
#include "audit/entry.hpp"
#include "model/audit_panel.hpp"

// The audit panel: the audit log read back, newest first, narrowed by the matrix's filter.
namespace tarnwick::app {

// How the panel shows one entry.
model::AuditRow audit_row(const audit::Entry& entry);

// The panel's keys: opening it (reading the log), scrolling, closing (/ types the filter as on the
// matrix).
void open_audit_panel(App& app);
void close_audit_panel(App& app);
void audit_panel_up(App& app);
void audit_panel_down(App& app);
void audit_panel_page_up(App& app);
void audit_panel_page_down(App& app);

}  // namespace tarnwick::app
