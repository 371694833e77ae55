// `tarnwick report`. The JSON document, whose key names stay as they are:
//   {"tabs": [{"name", "servers": [{"host", "address", "state": "ok"|"error", "scan_error"
//   (null when ok), "accounts": [{"name", "keys": [{"name" (null when not in the keyring),
//   "algorithm", "fingerprint" (null when the body is not base64), "comment"}]}]}]}]}
// CSV: one record per key, and one with empty key fields for an account without keys or a
// server without accounts, under the header line below.
#include <fmt/core.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/cli/fleet_keys.hpp"
#include "app/cli/script_commands.hpp"
#include "app/cli/script_output.hpp"

namespace tarnwick::app {
namespace {

// Shown in text and CSV for a key whose name is empty, which happens when its body is not in the
// keyring; JSON writes null there instead.
constexpr std::string_view UNKNOWN = "unknown";

// Writes one line per key, plus a "no servers", "no accounts" or "no keys" line, so an empty tab,
// server or account still shows up in the text.
std::string text_report(const std::vector<FleetTab>& tabs) {
  std::string out;
  for (const FleetTab& tab : tabs) {
    if (tab.servers.empty()) out += fmt::format("{}: no servers\n", text_safe(tab.name));
    for (const FleetServer& server : tab.servers) {
      const std::string where =
          fmt::format("{}/{} ({}) [{}]", text_safe(tab.name), text_safe(server.host),
                      text_safe(server.address), state_text(server));
      if (server.accounts.empty()) out += where + " no accounts\n";
      for (const FleetAccount& account : server.accounts) {
        if (account.keys.empty())
          out += fmt::format("{} {}: no keys\n", where, text_safe(account.name));
        for (const FleetKey& key : account.keys) {
          out += fmt::format("{} {}: {} {} {}", where, text_safe(account.name),
                             key.name ? text_safe(*key.name) : std::string(UNKNOWN),
                             text_safe(key.algorithm), key.fingerprint.value_or("-"));
          // The comment is added only when it is non-empty, so a key without one gets no trailing
          // space.
          if (!key.comment.empty()) out.append(" ").append(text_safe(key.comment));
          out.push_back('\n');
        }
      }
    }
  }
  return out;
}

// Every record repeats the tab, server, address, state and scan error, so each row stands alone
// when filtered or sorted.
std::string csv_report(const std::vector<FleetTab>& tabs) {
  std::string out = csv_record({"tab", "server", "address", "state", "scan_error", "account",
                                "key_name", "algorithm", "fingerprint", "comment"});
  for (const FleetTab& tab : tabs) {
    for (const FleetServer& server : tab.servers) {
      // An empty view when the scan succeeded, so the scan_error field is empty rather than
      // missing.
      const std::string_view error =
          server.scan_error ? std::string_view(*server.scan_error) : std::string_view();
      // A server without accounts still gets one record, with all six account and key fields
      // empty.
      if (server.accounts.empty()) {
        out += csv_record(
            {tab.name, server.host, server.address, state_name(server), error, "", "", "", "", ""});
      }
      for (const FleetAccount& account : server.accounts) {
        if (account.keys.empty()) {
          out += csv_record({tab.name, server.host, server.address, state_name(server), error,
                             account.name, "", "", "", ""});
        }
        for (const FleetKey& key : account.keys) {
          out += csv_record({tab.name, server.host, server.address, state_name(server), error,
                             account.name, key.name ? *key.name : UNKNOWN, key.algorithm,
                             key.fingerprint ? *key.fingerprint : "", key.comment});
        }
      }
    }
  }
  return out;
}

// Builds the JSON by hand: a comma goes before every element but the first, so no trailing comma
// appears, and each level opened in a loop is closed right after its inner loop. Doubled braces in
// the fmt strings print as single literal braces.
std::string json_report(const std::vector<FleetTab>& tabs) {
  std::string out = "{\"tabs\":[";
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    const FleetTab& tab = tabs[t];
    out += fmt::format("{}{{\"name\":{},\"servers\":[", t > 0 ? "," : "", json_string(tab.name));
    for (std::size_t s = 0; s < tab.servers.size(); ++s) {
      const FleetServer& server = tab.servers[s];
      out += fmt::format(
          "{}{{\"host\":{},\"address\":{},\"state\":\"{}\",\"scan_error\":{},\"accounts\":[",
          s > 0 ? "," : "", json_string(server.host), json_string(server.address),
          state_name(server), json_or_null(server.scan_error));
      for (std::size_t a = 0; a < server.accounts.size(); ++a) {
        const FleetAccount& account = server.accounts[a];
        out +=
            fmt::format("{}{{\"name\":{},\"keys\":[", a > 0 ? "," : "", json_string(account.name));
        for (std::size_t k = 0; k < account.keys.size(); ++k) {
          const FleetKey& key = account.keys[k];
          out += fmt::format("{}{{\"name\":{},\"algorithm\":{},\"fingerprint\":{},\"comment\":{}}}",
                             k > 0 ? "," : "", json_or_null(key.name), json_string(key.algorithm),
                             json_or_null(key.fingerprint), json_string(key.comment));
        }
        // Closes this account's "keys" array and its object.
        out += "]}";
      }
      // Closes this server's "accounts" array and its object.
      out += "]}";
    }
    // Closes this tab's "servers" array and its object.
    out += "]}";
  }
  out += "]}\n";
  return out;
}

}  // namespace

// Takes only --tab (and --format) and no words, and opens the store read-only.
ScriptOutcome run_report(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = parse_script_args(args, ScriptOptions{.tab = true}, error);
  if (!parsed) return script_failure(EXIT_USAGE, error);
  if (!parsed->words.empty()) {
    return script_failure(EXIT_USAGE, "unexpected argument " + parsed->words.front());
  }
  auto store = store::open_store_read_only();
  if (!store) return script_failure(EXIT_STORE, store.error().chain());
  auto fleet = read_fleet_keys(*store);
  if (!fleet) return script_failure(EXIT_STORE, "reading the store: " + fleet.error().chain());
  std::vector<FleetTab> tabs = std::move(fleet->tabs);
  if (parsed->tab) {
    // Keeps only the tab whose name equals the given one. If none is left, this is a usage error
    // rather than an empty report, so a misspelt tab name is caught.
    std::erase_if(tabs, [&](const FleetTab& tab) { return tab.name != *parsed->tab; });
    if (tabs.empty()) return script_failure(EXIT_USAGE, "unknown tab " + *parsed->tab);
  }
  // Text is the fallthrough after the switch, so every path returns a report.
  switch (parsed->format) {
    case Format::Json:
      return {0, json_report(tabs), ""};
    case Format::Csv:
      return {0, csv_report(tabs), ""};
    case Format::Text:
      break;
  }
  return {0, text_report(tabs), ""};
}

}  // namespace tarnwick::app
