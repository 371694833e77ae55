/*
 * Holds a constant table that ties each scope and key to a command and its handler, and dispatches
 * a key to the first entry that matches. Every handler has one signature taking the app and the
 * key. run<F> adapts the commands that ignore the key, capture-less lambdas fix a flag argument,
 * and jump_to_tab is bound directly so it receives the key itself. dispatch_key scans the table in
 * order, so for one scope and key the first entry wins. Entries with KeyScope::Anywhere match only
 * when the caller passes that scope.
 */
#include "app/input/key_table.hpp"

#include "app/accounts/accounts.hpp"
#include "app/audit/audit_panel.hpp"
#include "app/backup/backup.hpp"
#include "app/core/status_log.hpp"
#include "app/history/collector.hpp"
#include "app/history/heatmap.hpp"
#include "app/homes/homes.hpp"
#include "app/key_changes/key_changes.hpp"
#include "app/key_changes/revoke.hpp"
#include "app/keyring/key_list.hpp"
#include "app/keyring/keyring.hpp"
#include "app/master/master_password.hpp"
#include "app/matrix/filter.hpp"
#include "app/matrix/navigation.hpp"
#include "app/servers/health.hpp"
#include "app/servers/hosts_import.hpp"
#include "app/servers/server_info.hpp"
#include "app/servers/server_settings.hpp"
#include "app/tabs/tab_settings.hpp"
#include "app/tabs/tabs.hpp"

namespace tarnwick::app {
namespace {

using model::Command;
using model::KeyScope;
using term::Key;
using term::KeyCode;

// The handler of a command that needs no more than the application.
template <void (*F)(App&)>
void run(App& app, const Key& /*key*/) {
  // The key is dropped. The command depends only on the application state.
  F(app);
}

// first and last stay zero: matches ignores the range for every code except Char.
constexpr KeyMatch code(KeyCode k) { return {k, 0, 0}; }
// A one-character range, so only that exact character matches. Case counts: chr(U'c') does not
// match C.
constexpr KeyMatch chr(char32_t c) { return {KeyCode::Char, c, c}; }
// An inclusive range. For example chars(U'1', U'9') matches each of the nine digits 1 to 9, but
// not 0.
constexpr KeyMatch chars(char32_t first, char32_t last) { return {KeyCode::Char, first, last}; }

// Grouped by scope. Several keys can reach one command: Esc, L and q all close the message log.
// One letter means different things in different scopes: t collapses all rows on the matrix,
// regroups the homes view and selects the whole tab in the heatmap. Lowercase and uppercase are
// separate entries, as with c scanning the selected server and C the whole tab, and likewise f/F,
// g/G, b/B, e/E, x/X and o/O. A second entry with the same scope and key as an earlier one would
// never run.
constexpr Binding BINDINGS[] = {
    {KeyScope::Anywhere, chr(U'I'), Command::ToggleIncognito, run<toggle_incognito>},

    {KeyScope::MessageLog, code(KeyCode::Up), Command::MessageLogUp, run<message_log_up>},
    {KeyScope::MessageLog, code(KeyCode::Down), Command::MessageLogDown, run<message_log_down>},
    {KeyScope::MessageLog, code(KeyCode::PageUp), Command::MessageLogPageUp,
     run<message_log_page_up>},
    {KeyScope::MessageLog, code(KeyCode::PageDown), Command::MessageLogPageDown,
     run<message_log_page_down>},
    {KeyScope::MessageLog, code(KeyCode::Esc), Command::CloseMessageLog, run<close_message_log>},
    {KeyScope::MessageLog, chr(U'L'), Command::CloseMessageLog, run<close_message_log>},
    {KeyScope::MessageLog, chr(U'q'), Command::CloseMessageLog, run<close_message_log>},

    {KeyScope::AuditLog, code(KeyCode::Up), Command::AuditLogUp, run<audit_panel_up>},
    {KeyScope::AuditLog, code(KeyCode::Down), Command::AuditLogDown, run<audit_panel_down>},
    {KeyScope::AuditLog, code(KeyCode::PageUp), Command::AuditLogPageUp, run<audit_panel_page_up>},
    {KeyScope::AuditLog, code(KeyCode::PageDown), Command::AuditLogPageDown,
     run<audit_panel_page_down>},
    {KeyScope::AuditLog, chr(U'/'), Command::StartFilter, run<start_filter>},
    {KeyScope::AuditLog, code(KeyCode::Esc), Command::CloseAuditLog, run<close_audit_panel>},
    {KeyScope::AuditLog, chr(U'J'), Command::CloseAuditLog, run<close_audit_panel>},
    {KeyScope::AuditLog, chr(U'q'), Command::CloseAuditLog, run<close_audit_panel>},

    {KeyScope::KeyList, code(KeyCode::Up), Command::KeyListUp, run<key_list_up>},
    {KeyScope::KeyList, code(KeyCode::Down), Command::KeyListDown, run<key_list_down>},
    {KeyScope::KeyList, chr(U'a'), Command::AdoptKey, run<adopt_listed_key>},
    {KeyScope::KeyList, chr(U'i'), Command::CloseKeyList, run<close_key_list>},
    {KeyScope::KeyList, chr(U'q'), Command::CloseKeyList, run<close_key_list>},
    {KeyScope::KeyList, code(KeyCode::Esc), Command::CloseKeyList, run<close_key_list>},

    {KeyScope::InfoPane, chr(U'e'), Command::EditServerComment, run<open_server_comment>},
    {KeyScope::InfoPane, chr(U'u'), Command::CheckServerUpdates, run<update_from_info_pane>},
    {KeyScope::InfoPane, chr(U'q'), Command::CloseInfo, run<close_info_pane>},
    {KeyScope::InfoPane, code(KeyCode::Esc), Command::CloseInfo, run<close_info_pane>},

    {KeyScope::Settings, code(KeyCode::Esc), Command::CloseSettings, run<close_settings>},
    {KeyScope::Settings, chr(U'q'), Command::CloseSettings, run<close_settings>},
    {KeyScope::Settings, chr(U's'), Command::ToggleTabSudo, run<toggle_tab_sudo>},
    {KeyScope::Settings, chr(U'u'), Command::EditTabUser, run<open_tab_user>},
    {KeyScope::Settings, chr(U'p'), Command::EditTabSudoPassword, run<open_tab_sudo>},
    {KeyScope::Settings, chr(U'm'), Command::EditMasterPassword, run<open_new_master>},
    {KeyScope::Settings, chr(U'c'), Command::AskDeployCollector, run<ask_deploy_collector>},
    {KeyScope::Settings, chr(U'x'), Command::AskClearSpool, run<ask_clear_spool>},
    {KeyScope::Settings, chr(U'e'), Command::ExportEverything, run<open_export>},
    {KeyScope::Settings, chr(U'i'), Command::RestoreEverything, run<open_restore_prompt>},

    {KeyScope::Heatmap, code(KeyCode::Esc), Command::CloseHeatmap, run<close_heatmap>},
    {KeyScope::Heatmap, chr(U'y'), Command::CloseHeatmap, run<close_heatmap>},
    {KeyScope::Heatmap, chr(U'q'), Command::CloseHeatmap, run<close_heatmap>},
    {KeyScope::Heatmap, code(KeyCode::Left), Command::WeekBack, run<heatmap_week_back>},
    {KeyScope::Heatmap, code(KeyCode::Right), Command::WeekForward, run<heatmap_week_forward>},
    {KeyScope::Heatmap, code(KeyCode::Up), Command::DayBack, run<heatmap_day_back>},
    {KeyScope::Heatmap, code(KeyCode::Down), Command::DayForward, run<heatmap_day_forward>},
    {KeyScope::Heatmap, code(KeyCode::Tab), Command::NextSubject, run<heatmap_next_subject>},
    {KeyScope::Heatmap, code(KeyCode::BackTab), Command::PreviousSubject,
     run<heatmap_previous_subject>},
    {KeyScope::Heatmap, chr(U't'), Command::WholeTab, run<heatmap_whole_tab>},

    {KeyScope::Homes, code(KeyCode::Esc), Command::CloseHomes, run<close_homes>},
    {KeyScope::Homes, chr(U'h'), Command::CloseHomes, run<close_homes>},
    {KeyScope::Homes, chr(U'q'), Command::CloseHomes, run<close_homes>},
    {KeyScope::Homes, chr(U'r'), Command::RefreshHomes, run<start_homes_audit>},
    {KeyScope::Homes, code(KeyCode::Up), Command::HomesUp, run<homes_up>},
    {KeyScope::Homes, code(KeyCode::Down), Command::HomesDown, run<homes_down>},
    {KeyScope::Homes, code(KeyCode::PageUp), Command::HomesPageUp, run<homes_page_up>},
    {KeyScope::Homes, code(KeyCode::PageDown), Command::HomesPageDown, run<homes_page_down>},
    {KeyScope::Homes, chr(U't'), Command::ToggleHomesGrouping, run<toggle_homes_grouping>},

    {KeyScope::KeysPanel, code(KeyCode::Up), Command::KeyUp, run<key_up>},
    {KeyScope::KeysPanel, code(KeyCode::Down), Command::KeyDown, run<key_down>},
    {KeyScope::KeysPanel, code(KeyCode::Left), Command::LeaveKeysPanel, run<leave_keys_panel>},
    {KeyScope::KeysPanel, code(KeyCode::Esc), Command::LeaveKeysPanel, run<leave_keys_panel>},
    {KeyScope::KeysPanel, chr(U'k'), Command::LeaveKeysPanel, run<leave_keys_panel>},
    {KeyScope::KeysPanel, chr(U'a'), Command::PasteKeys, run<open_paste_keys>},
    {KeyScope::KeysPanel, chr(U'i'), Command::ImportSshKeys, run<import_ssh_dir_keys>},
    {KeyScope::KeysPanel, chr(U'r'), Command::RenameKey, run<open_rename_key>},
    {KeyScope::KeysPanel, chr(U'd'), Command::DeleteKey, run<delete_selected_key>},
    {KeyScope::KeysPanel, chr(U'm'), Command::ToggleLoginKey, run<toggle_login_key>},
    {KeyScope::KeysPanel, chr(U'R'), Command::RevokeKey, run<open_revoke>},

    {KeyScope::Matrix, code(KeyCode::Up), Command::CursorUp, run<cursor_up>},
    {KeyScope::Matrix, code(KeyCode::Down), Command::CursorDown, run<cursor_down>},
    {KeyScope::Matrix, code(KeyCode::PageUp), Command::CursorPageUp, run<cursor_page_up>},
    {KeyScope::Matrix, code(KeyCode::PageDown), Command::CursorPageDown, run<cursor_page_down>},
    {KeyScope::Matrix, code(KeyCode::Home), Command::CursorFirst, run<cursor_first>},
    {KeyScope::Matrix, code(KeyCode::End), Command::CursorLast, run<cursor_last>},
    {KeyScope::Matrix, code(KeyCode::Left), Command::MoveLeft, run<move_left>},
    {KeyScope::Matrix, code(KeyCode::Right), Command::MoveRight, run<move_right>},
    {KeyScope::Matrix, code(KeyCode::Tab), Command::NextTab, run<next_tab>},
    {KeyScope::Matrix, code(KeyCode::BackTab), Command::PreviousTab, run<previous_tab>},
    {KeyScope::Matrix, chars(U'1', U'9'), Command::JumpToTab, jump_to_tab},
    {KeyScope::Matrix, chr(U'n'), Command::NewTab, run<open_new_tab>},
    {KeyScope::Matrix, code(KeyCode::F2), Command::RenameTab, run<open_rename_tab>},
    {KeyScope::Matrix, chr(U'D'), Command::DeleteTab, run<ask_delete_tab>},
    {KeyScope::Matrix, code(KeyCode::Esc), Command::Escape, run<escape_matrix>},
    {KeyScope::Matrix, chr(U'*'), Command::ToggleMarkMissing, run<toggle_mark_missing>},
    {KeyScope::Matrix, chr(U'/'), Command::StartFilter, run<start_filter>},
    {KeyScope::Matrix, chr(U'?'), Command::OpenHelp, run<open_help>},
    {KeyScope::Matrix, chr(U't'), Command::ToggleCollapseAll, run<toggle_collapse_all>},
    {KeyScope::Matrix, chr(U'i'), Command::OpenInfo, run<inspect_selected>},
    {KeyScope::Matrix, chr(U' '), Command::ToggleKey, run<toggle_key>},
    {KeyScope::Matrix, chr(U'A'), Command::FillDown, run<prepare_fill>},
    {KeyScope::Matrix, chr(U'e'), Command::NewAccount,
     [](App& app, const Key&) { open_new_account(app, false); }},
    {KeyScope::Matrix, chr(U'E'), Command::NewAccountAll,
     [](App& app, const Key&) { open_new_account(app, true); }},
    {KeyScope::Matrix, chr(U'x'), Command::DeleteAccount,
     [](App& app, const Key&) { open_delete_account(app, false); }},
    {KeyScope::Matrix, chr(U'X'), Command::DeleteAccountAll,
     [](App& app, const Key&) { open_delete_account(app, true); }},
    {KeyScope::Matrix, chr(U'o'), Command::ChangeGroups,
     [](App& app, const Key&) { open_group_change(app, false); }},
    {KeyScope::Matrix, chr(U'O'), Command::ChangeGroupsAll,
     [](App& app, const Key&) { open_group_change(app, true); }},
    {KeyScope::Matrix, chr(U'c'), Command::ScanSelected,
     [](App& app, const Key&) { scan_selected(app, false); }},
    {KeyScope::Matrix, chr(U'C'), Command::ScanAll,
     [](App& app, const Key&) { scan_tab(app, false); }},
    {KeyScope::Matrix, chr(U'f'), Command::FullScanSelected,
     [](App& app, const Key&) { scan_selected(app, true); }},
    {KeyScope::Matrix, chr(U'F'), Command::FullScanAll,
     [](App& app, const Key&) { scan_tab(app, true); }},
    {KeyScope::Matrix, chr(U'g'), Command::PingSelected, run<ping_selected>},
    {KeyScope::Matrix, chr(U'G'), Command::PingAll, run<ping_tab>},
    {KeyScope::Matrix, chr(U'b'), Command::RebootSelected, run<ask_reboot_selected>},
    {KeyScope::Matrix, chr(U'B'), Command::RebootAll, run<ask_reboot_tab>},
    {KeyScope::Matrix, chr(U'd'), Command::DeleteServer, run<ask_delete_server>},
    {KeyScope::Matrix, chr(U'k'), Command::FocusKeysPanel, run<focus_keys_panel>},
    {KeyScope::Matrix, chr(U'p'), Command::ServerSudoPassword, run<open_server_sudo>},
    {KeyScope::Matrix, chr(U'u'), Command::ServerLoginUser, run<open_server_user>},
    {KeyScope::Matrix, chr(U'a'), Command::PasteHosts, run<open_paste_hosts>},
    {KeyScope::Matrix, chr(U's'), Command::OpenSettings, run<open_settings>},
    {KeyScope::Matrix, chr(U'y'), Command::OpenHeatmap, run<open_heatmap_today>},
    {KeyScope::Matrix, chr(U'h'), Command::OpenHomes, run<start_homes_audit>},
    {KeyScope::Matrix, chr(U'L'), Command::OpenMessageLog, run<open_message_log>},
    {KeyScope::Matrix, chr(U'J'), Command::OpenAuditLog, run<open_audit_panel>},
    {KeyScope::Matrix, chr(U'q'), Command::Quit, run<request_quit>},
};

}  // namespace

// Only the code and the character are compared, so held modifiers never stop a match.
bool KeyMatch::matches(const term::Key& key) const {
  if (key.code != code) return false;
  // Any key with the same non-Char code matches. A character key must fall inside the inclusive
  // range: '5' matches chars('1','9'), while 'a' does not.
  return code != KeyCode::Char || (key.ch >= first && key.ch <= last);
}

// A view over the static array, valid for the whole run of the program.
std::span<const Binding> key_bindings() { return BINDINGS; }

// A linear scan per key over the whole table.
bool dispatch_key(App& app, model::KeyScope scope, const term::Key& key) {
  for (const Binding& binding : key_bindings()) {
    // Both the scope and the key must match, so a binding in another scope is never run here, even
    // for the same key.
    if (binding.scope == scope && binding.key.matches(key)) {
      // The handler receives the original key, so range bindings can read which character was
      // pressed.
      binding.handler(app, key);
      // True once a handler has run, even if its own guard then made it do nothing.
      return true;
    }
  }
  // No binding in this scope. The caller decides what happens to the key.
  return false;
}

}  // namespace tarnwick::app
