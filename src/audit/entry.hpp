#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// One line of the audit log: what was asked of which server, by whom, and what came of it.
namespace tarnwick::audit {

enum class Outcome { Queued, Ok, Failed, Rejected, Cancelled };

// "queued", "ok", "failed", "rejected", "cancelled".
std::string_view outcome_name(Outcome outcome);
std::optional<Outcome> parse_outcome(std::string_view name);

// Every field a line holds. A password or a whole key line has no field: the key is named by
// its keyring name and fingerprint. Empty optional fields are written as null.
struct Entry {
  // UTC, "2026-12-14T15:53:08Z".
  std::string time;
  // The local user who ran the program.
  std::string user;
  std::string version;
  // "key-add", "account-create", ... (app/audit/audit_trail.hpp names them).
  std::string action;
  std::string tab;
  std::string server;
  std::string address;
  std::string login;
  bool sudo = false;
  std::optional<std::string> account;
  std::optional<std::string> group;
  std::optional<std::string> key;
  std::optional<std::string> fingerprint;
  Outcome outcome = Outcome::Queued;
  std::optional<std::string> error;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// "YYYY-MM-DDTHH:MM:SSZ" of the time in UTC.
std::string utc_time(std::time_t at);

// The entry as one JSON object on one line, with its line feed. Texts that are not valid UTF-8
// are written with U+FFFD; control characters are escaped, so that a line never breaks.
std::string entry_line(const Entry& entry);

// An entry read back from one line (without its line feed); nothing when the line is not an
// object of this log's fields (a torn last line, another program's text). Unknown fields are
// passed over.
std::optional<Entry> parse_entry_line(std::string_view line);

}  // namespace tarnwick::audit
