#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// What the keys do, as the screens tell it: the commands, the footer hints and the help
// overlay's lines. The application binds each command to its keys and its handler
// (app/input/key_table.cpp); the screens draw the hints and the help from here.
namespace tarnwick::model {

// Where a key is taken, after an open prompt and the filter being typed: anywhere, else the
// message log, the audit panel, the account key list, the server information pane, the open panel,
// the keys panel or the matrix.
enum class KeyScope : std::uint8_t {
  Anywhere,
  MessageLog,
  AuditLog,
  KeyList,
  InfoPane,
  Settings,
  Heatmap,
  Homes,
  KeysPanel,
  Matrix,
};

enum class Command : std::uint8_t {
  ToggleIncognito,
  // The account key list.
  KeyListUp,
  KeyListDown,
  AdoptKey,
  CloseKeyList,
  // The server information pane.
  EditServerComment,
  CheckServerUpdates,
  CloseInfo,
  // The settings panel.
  CloseSettings,
  ToggleTabSudo,
  EditTabUser,
  EditTabSudoPassword,
  EditMasterPassword,
  AskDeployCollector,
  AskClearSpool,
  ExportEverything,
  RestoreEverything,
  // The security heatmap.
  CloseHeatmap,
  WeekBack,
  WeekForward,
  DayBack,
  DayForward,
  NextSubject,
  PreviousSubject,
  WholeTab,
  // The homes view.
  CloseHomes,
  RefreshHomes,
  HomesUp,
  HomesDown,
  HomesPageUp,
  HomesPageDown,
  ToggleHomesGrouping,
  // The keys panel.
  KeyUp,
  KeyDown,
  LeaveKeysPanel,
  PasteKeys,
  ImportSshKeys,
  RenameKey,
  DeleteKey,
  ToggleLoginKey,
  RevokeKey,
  // The fleet matrix.
  CursorUp,
  CursorDown,
  CursorPageUp,
  CursorPageDown,
  CursorFirst,
  CursorLast,
  MoveLeft,
  MoveRight,
  NextTab,
  PreviousTab,
  JumpToTab,
  NewTab,
  RenameTab,
  DeleteTab,
  Escape,
  ToggleMarkMissing,
  StartFilter,
  OpenHelp,
  ToggleCollapseAll,
  OpenInfo,
  ToggleKey,
  FillDown,
  NewAccount,
  NewAccountAll,
  DeleteAccount,
  DeleteAccountAll,
  ChangeGroups,
  ChangeGroupsAll,
  ScanSelected,
  ScanAll,
  FullScanSelected,
  FullScanAll,
  PingSelected,
  PingAll,
  RebootSelected,
  RebootAll,
  DeleteServer,
  FocusKeysPanel,
  ServerSudoPassword,
  ServerLoginUser,
  PasteHosts,
  OpenSettings,
  OpenHeatmap,
  OpenHomes,
  OpenMessageLog,
  MessageLogUp,
  MessageLogDown,
  MessageLogPageUp,
  MessageLogPageDown,
  CloseMessageLog,
  // The audit panel.
  OpenAuditLog,
  AuditLogUp,
  AuditLogDown,
  AuditLogPageUp,
  AuditLogPageDown,
  CloseAuditLog,
  Quit,
};

// The commands one hint or help line tells about.
class Commands {
 public:
  static constexpr std::size_t CAPACITY = 10;
  constexpr Commands() = default;
  constexpr Commands(std::initializer_list<Command> commands) {
    for (Command command : commands) list_[size_++] = command;
  }
  constexpr const Command* begin() const { return list_.data(); }
  constexpr const Command* end() const { return list_.data() + size_; }
  constexpr bool empty() const { return size_ == 0; }

 private:
  std::array<Command, CAPACITY> list_{};
  std::size_t size_ = 0;
};

// One hint of a screen's footer.
struct FooterHint {
  KeyScope scope;
  std::string_view text;
  Commands commands;
};

enum class HelpLineKind : std::uint8_t { Note, Heading, Key, Empty };

// One line of the help overlay: a note, a heading, or a key column and its text (an empty key
// continues the line above). A panel's own keys are told by the line that opens it: the panel
// shows them.
struct HelpLine {
  HelpLineKind kind;
  std::string_view key;
  std::string_view text;
  Commands commands;
};

// Every screen's hints, each screen's in the order shown.
std::span<const FooterHint> footer_hints();

// The help overlay, line by line.
std::span<const HelpLine> help_lines();

}  // namespace tarnwick::model
