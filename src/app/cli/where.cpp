// `tarnwick where KEY`. The JSON document, whose key names stay as they are:
//   {"keys": [{"name", "algorithm", "fingerprint" (null when the body is not base64), "comment",
//   "holders": [{"tab", "server", "address", "state": "ok"|"error", "account"}]}]}
// CSV: one record per account holding a matching key, under the header line below.
#include <fmt/core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/fleet_keys.hpp"
#include "app/cli/script_commands.hpp"
#include "app/cli/script_output.hpp"
#include "store/key_parts.hpp"

namespace tarnwick::app {
namespace {

// Points into the FleetKeys handed to find_holders, so a Holder is valid only while that fleet
// lives unchanged.
struct Holder {
  const FleetTab* tab;
  const FleetServer* server;
  const FleetAccount* account;
};

// A keyring key that the given word names, together with its SHA256 fingerprint when the body
// yields one and every account holding that key's body.
struct Found {
  const store::KeyringKey* key;
  std::optional<std::string> fingerprint;
  std::vector<Holder> holders;
};

// Works in two passes. First it filters the keyring with names_keyring_key, keeping keyring order.
// Then each match walks every tab, server and account of the fleet, so the cost grows with matches
// times accounts.
std::vector<Found> find_holders(const FleetKeys& fleet, std::string_view given) {
  std::vector<Found> found;
  for (const store::KeyringKey& key : fleet.keyring) {
    // The fingerprint is computed before the name test so that the test can compare against it,
    // and it is then moved into Found rather than computed again.
    auto fingerprint = store::sha256_fingerprint(key.body);
    if (names_keyring_key(key, fingerprint, given))
      found.push_back({&key, std::move(fingerprint), {}});
  }
  for (Found& one : found) {
    for (const FleetTab& tab : fleet.tabs) {
      for (const FleetServer& server : tab.servers) {
        for (const FleetAccount& account : server.accounts) {
          // Matching is by exact body, so keys that differ only in comment still match. The break
          // counts an account once even when it lists the same body twice.
          for (const FleetKey& key : account.keys) {
            if (key.body != one.key->body) continue;
            one.holders.push_back({&tab, &server, &account});
            break;
          }
        }
      }
    }
  }
  return found;
}

// Writes one line per holder, each prefixed by the key's name, algorithm and fingerprint ("-" when
// there is none).
std::string text_where(const std::vector<Found>& found) {
  std::string out;
  for (const Found& one : found) {
    const std::string key = fmt::format("{} {} {}", text_safe(one.key->name),
                                        text_safe(one.key->algo), one.fingerprint.value_or("-"));
    // A matched key that no account holds still gets one line, so the operator sees that the word
    // named it.
    if (one.holders.empty()) out += key + ": on no account\n";
    for (const Holder& holder : one.holders) {
      out += fmt::format("{}: {}/{} ({}) [{}] {}\n", key, text_safe(holder.tab->name),
                         text_safe(holder.server->host), text_safe(holder.server->address),
                         state_text(*holder.server), text_safe(holder.account->name));
    }
  }
  return out;
}

// The header record is always written, even when no key has holders, so a script always sees the
// columns. A key without holders adds no record.
std::string csv_where(const std::vector<Found>& found) {
  std::string out = csv_record(
      {"key_name", "algorithm", "fingerprint", "tab", "server", "address", "state", "account"});
  for (const Found& one : found) {
    for (const Holder& holder : one.holders) {
      // A missing fingerprint becomes an empty field here, where the JSON form writes null.
      out += csv_record({one.key->name, one.key->algo, one.fingerprint ? *one.fingerprint : "",
                         holder.tab->name, holder.server->host, holder.server->address,
                         state_name(*holder.server), holder.account->name});
    }
  }
  return out;
}

std::string json_where(const std::vector<Found>& found) {
  std::string out = "{\"keys\":[";
  // The JSON is built by hand: k and h serve only to put a comma before every element but the
  // first.
  for (std::size_t k = 0; k < found.size(); ++k) {
    const Found& one = found[k];
    out += fmt::format(
        "{}{{\"name\":{},\"algorithm\":{},\"fingerprint\":{},\"comment\":{},\"holders\":[",
        k > 0 ? "," : "", json_string(one.key->name), json_string(one.key->algo),
        json_or_null(one.fingerprint), json_string(one.key->comment));
    for (std::size_t h = 0; h < one.holders.size(); ++h) {
      const Holder& holder = one.holders[h];
      out += fmt::format(
          "{}{{\"tab\":{},\"server\":{},\"address\":{},\"state\":\"{}\",\"account\":{}}}",
          h > 0 ? "," : "", json_string(holder.tab->name), json_string(holder.server->host),
          json_string(holder.server->address), state_name(*holder.server),
          json_string(holder.account->name));
    }
    out += "]}";
  }
  // The closing newline ends the document as a line, as the text and CSV forms end theirs.
  out += "]}\n";
  return out;
}

}  // namespace

// Exits with status 2 for every usage problem, including a key that matches nothing, and with 3
// when the store cannot be opened or read. On success it returns status 0 with an empty error
// stream.
ScriptOutcome run_where(const std::vector<std::string>& args) {
  std::string error;
  // ScriptOptions{} accepts no option besides --format, so --tab, --full, --password-file or --yes
  // fail here.
  const auto parsed = parse_script_args(args, ScriptOptions{}, error);
  if (!parsed) return script_failure(EXIT_USAGE, error);
  if (parsed->words.empty()) return script_failure(EXIT_USAGE, "where needs a key");
  if (parsed->words.size() > 1) {
    return script_failure(EXIT_USAGE, "unexpected argument " + parsed->words[1]);
  }
  const std::string& given = parsed->words.front();
  auto store = store::open_store_read_only();
  if (!store) return script_failure(EXIT_STORE, store.error().chain());
  auto fleet = read_fleet_keys(*store);
  if (!fleet) return script_failure(EXIT_STORE, "reading the store: " + fleet.error().chain());
  const std::vector<Found> found = find_holders(*fleet, given);
  // A word that names no keyring key counts as a usage error (2), not a store error.
  if (found.empty()) return script_failure(EXIT_USAGE, "unknown key " + given);
  switch (parsed->format) {
    case Format::Json:
      return {0, json_where(found), ""};
    case Format::Csv:
      return {0, csv_where(found), ""};
    // Text breaks out of the switch to the return below, so every Format value yields an outcome.
    case Format::Text:
      break;
  }
  return {0, text_where(found), ""};
}

}  // namespace tarnwick::app
