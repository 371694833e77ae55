/*
 * Defines the constant tables behind the footer and the help overlay. Small helpers fill in each
 * footer hint's KeyScope or each help line's kind, so the tables read as text plus commands.
 * footer_hints and help_lines return spans over these static arrays, so the views stay valid for
 * the whole run and nothing is built per call. Only the matrix, keys panel, settings, heatmap and
 * homes scopes have footer hints here; the other scopes get none from this table.
 */
#include "model/key_bindings.hpp"

namespace tarnwick::model {
namespace {

using enum Command;

// One helper per scope ties each block of the table to its screen. A hint's text is drawn as
// written, and its commands say which bindings it describes.
constexpr FooterHint matrix(std::string_view text, Commands commands) {
  return {KeyScope::Matrix, text, commands};
}
constexpr FooterHint keys_panel(std::string_view text, Commands commands) {
  return {KeyScope::KeysPanel, text, commands};
}
// These hints cover the settings panel's own keys; in the help overlay the same commands sit on
// the single s line.
constexpr FooterHint settings(std::string_view text, Commands commands) {
  return {KeyScope::Settings, text, commands};
}
constexpr FooterHint heatmap(std::string_view text, Commands commands) {
  return {KeyScope::Heatmap, text, commands};
}
constexpr FooterHint homes(std::string_view text, Commands commands) {
  return {KeyScope::Homes, text, commands};
}

// Hints of one scope sit together in the order they are drawn: the matrix block has 24, the keys
// panel 8, settings 5, heatmap 5 and homes 4. A single hint may stand for several commands, as ←→
// does for MoveLeft and MoveRight.
constexpr FooterHint FOOTER[] = {
    matrix("↑↓ move", {CursorUp, CursorDown}),
    matrix("←→ key", {MoveLeft, MoveRight}),
    matrix("⇥ tab", {NextTab}),
    matrix("space toggle", {ToggleKey}),
    matrix("c scan", {ScanSelected}),
    matrix("u user", {ServerLoginUser}),
    matrix("o groups", {ChangeGroups}),
    matrix("p password", {ServerSudoPassword}),
    matrix("i info", {OpenInfo}),
    matrix("a +server", {PasteHosts}),
    matrix("d -server", {DeleteServer}),
    matrix("n +tab", {NewTab}),
    matrix("/ filter", {StartFilter}),
    matrix("* missing", {ToggleMarkMissing}),
    matrix("b reboot", {RebootSelected}),
    matrix("y heatmap", {OpenHeatmap}),
    matrix("h homes", {OpenHomes}),
    matrix("e/x user", {NewAccount, DeleteAccount}),
    matrix("s settings", {OpenSettings}),
    matrix("k keys", {FocusKeysPanel}),
    matrix("L log", {OpenMessageLog}),
    matrix("J audit", {OpenAuditLog}),
    matrix("? help", {OpenHelp}),
    matrix("q quit", {Quit}),

    keys_panel("↑↓ key", {KeyUp, KeyDown}),
    keys_panel("a +key", {PasteKeys}),
    keys_panel("i +~/.ssh", {ImportSshKeys}),
    keys_panel("r rename", {RenameKey}),
    keys_panel("d -key", {DeleteKey}),
    keys_panel("m self", {ToggleLoginKey}),
    keys_panel("R revoke", {RevokeKey}),
    keys_panel("Esc/k back", {LeaveKeysPanel}),

    settings("s sudo", {ToggleTabSudo}),
    settings("u user", {EditTabUser}),
    settings("p tab-pw", {EditTabSudoPassword}),
    settings("m master", {EditMasterPassword}),
    settings("Esc back", {CloseSettings}),

    heatmap("←→ week", {WeekBack, WeekForward}),
    heatmap("↑↓ day", {DayBack, DayForward}),
    heatmap("⇥ subject", {NextSubject}),
    heatmap("t total", {WholeTab}),
    heatmap("y/Esc back", {CloseHeatmap}),

    homes("↑↓ move", {HomesUp, HomesDown}),
    homes("t group by", {ToggleHomesGrouping}),
    homes("r refresh", {RefreshHomes}),
    homes("h/Esc back", {CloseHomes}),
};

// A note has only text; its key column and commands stay empty.
constexpr HelpLine note(std::string_view text) { return {HelpLineKind::Note, {}, text, {}}; }
// A heading may carry commands, as the keys panel heading does for focusing, moving in and leaving
// the panel.
constexpr HelpLine heading(std::string_view text, Commands commands = {}) {
  return {HelpLineKind::Heading, {}, text, commands};
}
// The filter entry spans three lines this way, and the Escape that clears the filter is attached
// to the last of them.
constexpr HelpLine key(std::string_view keys, std::string_view text, Commands commands = {}) {
  return {HelpLineKind::Key, keys, text, commands};
}
// A blank line between groups: no key, no text, no commands.
constexpr HelpLine EMPTY{HelpLineKind::Empty, {}, {}, {}};

// Lines are drawn in array order. A line's commands may reach beyond its visible keys, covering
// the panel it opens: the y line lists 9 heatmap commands, and the s line's ten fill
// Commands::CAPACITY exactly, so it holds no further command.
constexpr HelpLine HELP[] = {
    note("Rows: servers → discovered users. Columns: your keyring keys, each"),
    note("in its own colour. Space toggles the active key on a user's row."),
    EMPTY,
    heading("Navigate"),
    key("↑ ↓", "move · PgUp/PgDn/Home/End jump",
        {CursorUp, CursorDown, CursorPageUp, CursorPageDown, CursorFirst, CursorLast}),
    key("← →", "user row: change active key · server row: collapse/expand", {MoveLeft, MoveRight}),
    key("t", "collapse / expand all servers", {ToggleCollapseAll}),
    key("*", "mark servers missing the active key (remembered)", {ToggleMarkMissing}),
    key("/", "filter servers as you type — matches host, IP, comment or any", {StartFilter}),
    key("", "account on it; a hit shows that server with all its users."),
    key("", "Enter keeps the filter, Esc clears it.", {Escape}),
    note("   A filter also narrows what the fleet-wide actions touch."),
    EMPTY,
    heading("Scan & health"),
    key("c / C", "light scan (users + OS facts) — selected / all", {ScanSelected, ScanAll}),
    key("f / F", "full scan (also apt updates, slow) — selected / all",
        {FullScanSelected, FullScanAll}),
    key("g / G", "ping — selected / all", {PingSelected, PingAll}),
    key("b / B", "reboot — this server (y/n) / every active one (type the tab name)",
        {RebootSelected, RebootAll}),
    key("y", "security heatmap over the collected history",
        {OpenHeatmap, CloseHeatmap, WeekBack, WeekForward, DayBack, DayForward, NextSubject,
         PreviousSubject, WholeTab}),
    key("h", "home directories across the tab (sizes, orphans)",
        {OpenHomes, CloseHomes, RefreshHomes, HomesUp, HomesDown, HomesPageUp, HomesPageDown,
         ToggleHomesGrouping}),
    key("i", "info: server → facts + comment (e, u); user → its keys",
        {OpenInfo, EditServerComment, CheckServerUpdates, CloseInfo, KeyListUp, KeyListDown,
         AdoptKey, CloseKeyList}),
    EMPTY,
    heading("Manage"),
    key("space", "toggle the active key on the user under the cursor", {ToggleKey}),
    key("A", "fill that key down — same account, every server (asks first)", {FillDown}),
    key("o / O", "group for this user (name=add, -name=remove) — this server / all",
        {ChangeGroups, ChangeGroupsAll}),
    key("p / u", "server sudo password / login user (blank = tab default)",
        {ServerSudoPassword, ServerLoginUser}),
    key("e / E", "create an account with the active key — this server / all",
        {NewAccount, NewAccountAll}),
    key("x / X", "delete an account + its home — this server / all (guarded)",
        {DeleteAccount, DeleteAccountAll}),
    key("a / d", "import servers (paste) / delete server", {PasteHosts, DeleteServer}),
    EMPTY,
    heading("Tabs"),
    key("⇥ ⇧⇥", "switch · 1-9 jump · n new · F2 rename · D delete",
        {NextTab, PreviousTab, JumpToTab, NewTab, RenameTab, DeleteTab}),
    EMPTY,
    heading("Keys panel (k)", {FocusKeysPanel, KeyUp, KeyDown, LeaveKeysPanel}),
    key("a / i", "add pasted keys / import ~/.ssh", {PasteKeys, ImportSshKeys}),
    key("r / d", "rename / delete the selected key", {RenameKey, DeleteKey}),
    key("m", "mark the key as THIS tab's login key (its cell locks)", {ToggleLoginKey}),
    key("R", "revoke the key from every account of every tab (type its name)", {RevokeKey}),
    EMPTY,
    heading("Other"),
    key("s", "settings (sudo, tab user + password, master password)",
        {OpenSettings, CloseSettings, ToggleTabSudo, EditTabUser, EditTabSudoPassword,
         EditMasterPassword, AskDeployCollector, AskClearSpool, ExportEverything,
         RestoreEverything}),
    key("L", "message log — the last status texts, newest first (Esc closes)",
        {OpenMessageLog, MessageLogUp, MessageLogDown, MessageLogPageUp, MessageLogPageDown,
         CloseMessageLog}),
    key("J", "audit log — changes made on servers, newest first (/ filters)",
        {OpenAuditLog, AuditLogUp, AuditLogDown, AuditLogPageUp, AuditLogPageDown, CloseAuditLog}),
    key("I", "incognito: mask hostnames, IPs and users (screenshots)", {ToggleIncognito}),
    key("? / q", "this help / quit", {OpenHelp, Quit}),
    EMPTY,
    note("Dot: gray unknown · green up-to-date · red pending. (any key closes)"),
};

}  // namespace

// The spans view static constexpr storage, so callers may keep them.
std::span<const FooterHint> footer_hints() { return FOOTER; }

// Returns the whole HELP table, blank lines and notes included, so the overlay draws every entry
// in order.
std::span<const HelpLine> help_lines() { return HELP; }

}  // namespace tarnwick::model
