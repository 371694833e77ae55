#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/revoke_plan.hpp"
#include "store/records.hpp"
#include "util/progress.hpp"

namespace tarnwick::transfer {
struct Dump;
}

// The records that open panes, pending plans and job bookkeeping keep in the application
// state. Drawing reads them; only the event loop's operations change them.
namespace tarnwick::model {

// The server information pane, a snapshot taken when it opens.
struct ServerInfo {
  std::int64_t server_id = 0;
  std::string ssh_hostname;
  std::string ip;
  std::string os;
  std::string kernel;
  std::string arch;
  std::string comment;
  std::optional<std::int64_t> updates;
  std::optional<std::int64_t> security_updates;
  std::optional<std::string> updated;
  std::optional<std::string> scan_error;
  std::int64_t days = 0;
  std::int64_t debt_days = 0;
  bool reboot = false;
  std::optional<bool> collector;
};

// One account's authorized keys, as listed by the account key list.
struct KeyViewEntry {
  std::string key_type;
  std::string body;
  std::string comment;
  bool known = false;
  // What stands before the key type (from="…",command="…"), whole; empty without.
  std::string options = {};
  // As `ssh-keygen -l` prints it, taken when the list opens; empty when the body is not base64.
  std::string fingerprint = {};
};

struct KeyView {
  std::string account;
  std::vector<KeyViewEntry> entries;
  std::size_t cursor = 0;
};

// A key found on a server, waiting for its keyring name.
struct AdoptKey {
  std::string algo;
  std::string body;
  std::string comment;
};

// The account key list while one of its keys waits for its keyring name: the list stays shown
// under the question and comes back when it is answered.
struct KeyAdoption {
  KeyView view;
  AdoptKey key;
};

// The target of an account prompt (create, delete, group change).
struct PendingAccountOp {
  std::string account;
  std::int64_t server_id = 0;
  std::int64_t count = 0;
  bool all = false;
};

// One stored history sample, as the heatmap counts it.
struct HeatmapSample {
  std::int64_t server_id = 0;
  std::int64_t day = 0;  // days since 1970-01-01
  std::int64_t security = 0;
};

// What the whole-tab heatmap shows for one day: the subjects with a sample that day, those of
// them with security updates pending, and the sum of their pending security updates.
struct DayTotals {
  std::int64_t reporting = 0;
  std::int64_t behind = 0;
  std::int64_t pending = 0;

  friend bool operator==(const DayTotals&, const DayTotals&) = default;
};

// Built once when the heatmap opens (model/heatmap.hpp) and not refreshed while it is shown.
struct HeatmapState {
  // Empty: the whole tab; otherwise an index into subjects.
  std::optional<std::size_t> subject;
  // (server id, host name) of the servers that matched the filter when it opened.
  std::vector<std::pair<std::int64_t, std::string>> subjects;
  // Every sample of the tab's live servers, one per server and day, sorted by server and day.
  std::vector<HeatmapSample> samples;
  // The whole tab's totals of each day the view can show, from today - HEATMAP_REACH to today.
  std::vector<DayTotals> totals;
  std::int64_t today = 0;     // days since 1970-01-01, local calendar
  std::int64_t selected = 0;  // same unit
};

struct HomesEntry {
  std::string server;
  std::string name;
  std::string path;
  std::int64_t size_kb = 0;
  std::int64_t mtime = 0;
  bool busy = false;
  bool missing = false;
  bool orphan = false;
};

struct HomesAudit {
  std::vector<HomesEntry> entries;
  std::int64_t still_reporting = 0;
  bool group_by_account = false;
  std::size_t scroll = 0;
};

using ScanProgress = util::Progress;

// A server a confirmation names and acts on.
struct TargetServer {
  std::int64_t id = 0;
  std::string ssh_hostname;
  std::string ip;
  bool reboot_required = false;
};

// The tab and servers of an open confirmation, captured when it opened: the answer acts on
// exactly these, whatever arrived or moved in between.
struct ConfirmTarget {
  std::int64_t tab_id = 0;
  std::string tab_name;
  std::vector<TargetServer> servers;
};

// A fill-down waiting for its confirmation: the servers it was asked for, taken by id.
struct PendingFill {
  store::KeyringKey key;
  std::string account;
  bool add = true;
  ConfirmTarget target;
  std::string question;
};

// A revoke waiting for the key's name to be typed: every holder, taken by identity.
struct PendingRevoke {
  RevokePlan plan;
  std::string question;
};

// A revoke whose key changes are queued: the accounts still to answer, and what came back.
struct RevokeRun {
  std::string key_name;
  std::string key_body;
  std::set<std::pair<std::int64_t, std::string>> pending;  // (server id, account)
  std::set<std::int64_t> servers_done;
  std::size_t accounts_done = 0;
  // "host account: why", one per change that failed.
  std::vector<std::string> failures;
};

// An account prompt (create, delete, group change): its target, and the servers taken when it
// opened, which the answer acts on.
struct AccountQuestion {
  PendingAccountOp op;
  ConfirmTarget target;
};

// The file waiting to replace everything, and what its confirmation tells about it.
struct RestoreQuestion {
  std::string path;
  std::size_t tabs = 0;
  std::size_t servers = 0;
  std::string exported_at;
  // The file as read; the screens only count on the fields above.
  std::shared_ptr<const transfer::Dump> dump;
};

// Sudo passwords that the master password does not open, taken by id when the question
// opened: a yes clears exactly these.
struct UnopenableQuestion {
  std::vector<std::int64_t> tab_ids;
  std::vector<std::int64_t> server_ids;
  // How the question names them, in the same order: "server {host}", then "tab {name}".
  std::vector<std::string> names;
};

// The open pane (server information, account key list) or what the open prompt acts on: one
// at a time, and replaced as a whole, so that nothing of an earlier question stays behind.
using OpenQuestion =
    std::variant<std::monostate, ServerInfo, KeyView, KeyAdoption, AccountQuestion, PendingFill,
                 ConfirmTarget, RestoreQuestion, UnopenableQuestion, PendingRevoke>;

struct PingResult {
  bool reachable = false;
  std::uint32_t millis = 0;
};

}  // namespace tarnwick::model
