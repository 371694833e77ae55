#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/audit_panel.hpp"
#include "model/view_state.hpp"
#include "store/records.hpp"
#include "textarea/secret_line.hpp"
#include "textarea/text_input.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace tarnwick::store {
class Store;
}  // namespace tarnwick::store

namespace tarnwick::model {

using MasterKey = util::SecretArray<32>;

enum class View { Main, Settings, Heatmap, Homes };

// The open prompt or dialog; Help is the help overlay, not a prompt.
enum class Mode {
  Unlock = 0,
  NewMaster,
  RepeatMaster,
  ServerSudo,
  TabSudo,
  TabUser,
  ServerUser,
  NewTab,
  RenameTab,
  PasteHosts,
  PasteKeys,
  NameKey,
  RenameKey,
  GroupChange,
  ServerComment,
  NewAccount,
  DeleteAccount,
  RebootOne,
  RebootAll,
  DeleteServer,
  DeleteTab,
  FillDown,
  DeployCollector,
  ClearSpool,
  ExportPath,
  RestorePath,
  ConfirmReplace,
  Help,
  // Quitting while key changes are still queued or running.
  ConfirmQuit,
  // Clearing the sudo passwords the master password just typed does not open.
  ClearUnopenable,
  // Removing a keyring key from every account holding it, once its name is typed.
  RevokeKey,
};

// How many Mode values there are: one past the last. Every table by Mode has this many rows.
inline constexpr std::size_t MODE_COUNT = static_cast<std::size_t>(Mode::RevokeKey) + 1;

enum class PromptKind { Password, Text, Paste, Confirm, Help };
// From the prompt table, model/prompts.hpp.
PromptKind prompt_kind(Mode mode);

enum class RowKind { Server, Account };

// One visible matrix row: a server of the current tab, or one of its accounts. The server's id
// tells whether the positions still mean the same server after the fleet changed.
struct Row {
  RowKind kind = RowKind::Server;
  std::size_t server = 0;
  std::size_t user = 0;
  std::int64_t server_id = 0;
};

// The current tab's servers: all of them, those passing the filter, and of those the ones with
// accounts and the ones among these lacking the active key.
struct ServerCounts {
  std::size_t total = 0;
  std::size_t matching = 0;
  std::size_t with_accounts = 0;
  std::size_t lacking = 0;
};

// What the counts were taken from.
struct CountsBasis {
  std::uint64_t rows_version = 0;
  std::size_t current_tab = 0;
  std::string filter;
  std::optional<std::string> active_body;

  friend bool operator==(const CountsBasis&, const CountsBasis&) = default;
};

// One status text as it was shown, with when it first was.
struct LoggedStatus {
  std::time_t at = 0;
  std::string text;
};

// How many status texts the message log keeps.
inline constexpr std::size_t MESSAGE_LOG_SIZE = 200;

// How many ticks of the event loop's clock one step of the "working" spinner lasts.
inline constexpr std::uint64_t SPINNER_TICKS = 4;

// The fleet as the screens see it and where the operator is in it. Plain data owned by the
// event loop's thread: the store, the job supervisor and the secrets' services live in the
// application around it, and drawing only reads it.
struct AppState {
  AppState() = default;
  AppState(AppState&&) = default;
  AppState& operator=(AppState&&) = default;
  ~AppState();

  std::vector<store::Tab> tabs;
  std::vector<store::KeyringKey> keyring;
  std::set<std::string> keyring_bodies;
  // Whether meta "kdf_salt" exists, read with every load.
  bool master_password_set = false;

  std::size_t current_tab = 0;
  std::vector<Row> rows;
  // Moves on whenever the rows are rebuilt: after every load, refresh or change of filter.
  std::uint64_t rows_version = 0;
  // Kept by update_counts (model/counts.hpp) for the frames to read.
  std::optional<std::pair<CountsBasis, ServerCounts>> counts;
  std::size_t cursor = 0;
  std::size_t active_key = 0;
  std::string filter;
  bool filter_editing = false;
  bool mark_missing = false;
  bool incognito = false;
  bool keys_focus = false;
  View view = View::Main;
  std::optional<Mode> mode;
  bool quit = false;
  // The fleet a full load replaced. The event loop frees it when nothing waits, and gives the
  // memory back, so that the new fleet is drawn first; a second load before that frees it.
  std::optional<std::vector<store::Tab>> replaced_fleet;
  std::string status;
  textarea::TextInput input;
  textarea::SecretLine secret_input;
  std::optional<MasterKey> master_key;
  std::optional<util::SecretBytes> new_password_first;

  OpenQuestion question;
  std::optional<HeatmapState> heatmap;
  std::optional<HomesAudit> homes;
  // Every scan in flight counted together.
  std::optional<ScanProgress> scan_progress;
  std::set<std::int64_t> busy_servers;
  std::map<std::int64_t, PingResult> ping_results;
  // By server id: accounts whose key file the last scan could not read. Their stored keys are
  // kept, and their cells are shown as unknown.
  std::map<std::int64_t, std::set<std::string>> unreadable_accounts;
  // Servers a key change reached that the store could not record: until a scan of theirs is
  // stored, their stored accounts are not what the servers hold.
  std::set<std::int64_t> unrecorded_servers;
  // Key changes queued or running, as of the quit question's last frame.
  std::size_t key_changes_running = 0;
  // The revoke whose key changes are still answering; its summary ends it.
  std::optional<RevokeRun> revoke_run;
  std::uint64_t tick = 0;
  // Rows of the help overlay scrolled past its top; drawing keeps it within what the screen
  // leaves to scroll.
  std::size_t help_scroll = 0;
  // The status texts shown, newest first, so that a long or replaced one can be read whole.
  std::deque<LoggedStatus> message_log;
  // Present while the message log is open: rows scrolled past its top (drawing clamps it).
  std::optional<std::size_t> message_log_scroll;
  // Present while the audit panel is open.
  std::optional<AuditPanel> audit_panel;

  bool unlocked() const { return master_key.has_value(); }

  // The open question when it is of that kind, else nothing. The key list is also the one a
  // key adoption keeps; the account target and its servers are those of an account question.
  const ServerInfo* info() const { return std::get_if<ServerInfo>(&question); }
  ServerInfo* info() { return std::get_if<ServerInfo>(&question); }
  const KeyView* key_view() const;
  KeyView* key_view();
  const AdoptKey* adopt() const;
  const PendingAccountOp* account_target() const;
  const PendingFill* fill_plan() const { return std::get_if<PendingFill>(&question); }
  const ConfirmTarget* confirm_target() const;
  const RestoreQuestion* restore_question() const {
    return std::get_if<RestoreQuestion>(&question);
  }
  const UnopenableQuestion* unopenable_question() const {
    return std::get_if<UnopenableQuestion>(&question);
  }
  const PendingRevoke* revoke_question() const { return std::get_if<PendingRevoke>(&question); }

  // Each yields nothing when its index is out of range.
  const store::Tab* tab() const;
  const store::Server* selected_server() const;
  // The server of the current tab with this id.
  const store::Server* tab_server(std::int64_t server_id) const;
  // The live server with this id, in whichever tab.
  const store::Server* fleet_server(std::int64_t server_id) const;
  const store::User* selected_user() const;
  const store::KeyringKey* active_keyring_key() const;
  const Row* selected_row() const;

  // Wipes the master key, typed passwords and any pending new master password.
  void wipe_secrets();
};

// Reloads the keyring and every live tab with its servers, accounts and keys from the store,
// computes the derived values, clamps current_tab and rebuilds the rows. The selected row and
// the active key are found again by identity.
[[nodiscard]] util::Status load_snapshot(AppState& state, store::Store& store);

// Reads just these servers (by id) again, with their accounts, keys and derived values, and
// puts each where a full load would: in place, at its sorted position in its tab, or nowhere
// when it is deleted or its tab is not loaded. Then rebuilds the rows keeping the selection.
// For a large part of the fleet it loads the whole snapshot instead.
// On failure the model may be part-way: the caller loads the snapshot instead.
[[nodiscard]] util::Status refresh_servers(AppState& state, store::Store& store,
                                           const std::set<std::int64_t>& server_ids);
// The same where only the servers in `read_accounts` may have had their accounts or keys
// changed: the others are read without them and keep those the model holds.
[[nodiscard]] util::Status refresh_servers(AppState& state, store::Store& store,
                                           const std::set<std::int64_t>& server_ids,
                                           const std::set<std::int64_t>& read_accounts);

// Recomputes the visible rows of the current tab and clamps cursor and active_key. The row
// selected before (its server and account) stays selected when it is still shown; otherwise
// the cursor keeps its place, clamped.
void rebuild_rows(AppState& state);

// Empty filter: every server. Otherwise a case-insensitive substring of the host name, the
// address, the comment or any account name.
bool matches_filter(const store::Server& server, std::string_view filter);

}  // namespace tarnwick::model
