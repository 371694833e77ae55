/*
 * Renders a Dump as TOML text by hand, with the key order fixed here and toml++ used only to quote
 * strings. render_dump writes the top-level keys, then the keyring tables, then each tab followed
 * by its servers through write_server, all into one Writer whose buffer take hands back. A TOML
 * key belongs to the most recent header, so every scalar and inline array of a table must come
 * before the next [[...]] header. That is why the empty-array lines come ahead of the loops.
 * count_dump tallies the tabs, the servers over all tabs, and the keyring keys.
 */
#include <fmt/core.h>
#include <toml++/toml.h>

#include <sstream>

#include "transfer/dump.hpp"

namespace tarnwick::transfer {
namespace {

// Field order matters to readers of the file, and toml++ tables keep their keys sorted, so the
// layout is written here and toml++ formats the values.
class Writer {
 public:
  void header(std::string_view array_path) {
    // A blank line separates each section from the one before it, except at the very start of the
    // text.
    if (!out_.empty()) out_ += '\n';
    out_ += "[[";
    out_ += array_path;
    out_ += "]]\n";
  }

  void string(std::string_view key, std::string_view value) { line(key, quoted(value)); }
  void boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }
  void integer(std::string_view key, std::int64_t value) { line(key, std::to_string(value)); }

  // Absent optional fields are left out.
  void maybe_string(std::string_view key, const std::optional<std::string>& value) {
    if (value) string(key, *value);
  }
  void maybe_boolean(std::string_view key, std::optional<bool> value) {
    if (value) boolean(key, *value);
  }
  void maybe_integer(std::string_view key, std::optional<std::int64_t> value) {
    if (value) integer(key, *value);
  }

  // A server column, by the type of its member.
  void column(std::string_view key, const std::optional<std::string>& value) {
    maybe_string(key, value);
  }
  void column(std::string_view key, std::optional<bool> value) { maybe_boolean(key, value); }
  void column(std::string_view key, std::optional<std::int64_t> value) {
    maybe_integer(key, value);
  }
  void column(std::string_view key, bool value) { boolean(key, value); }

  void strings(std::string_view key, const std::vector<std::string>& values) {
    // Two values give [ "a", "b" ], and no value gives [].
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      text += i == 0 ? " " : ", ";
      text += quoted(values[i]);
    }
    text += values.empty() ? "]" : " ]";
    line(key, text);
  }

  // An array of tables with no element has no header to stand under: it is written inline.
  template <class T>
  void empty_array(std::string_view key, const std::vector<T>& values) {
    // Writes nothing when there are elements, because their [[...]] headers follow later.
    if (values.empty()) line(key, "[]");
  }

  // Hands over the whole text, so it is called once, after all writing.
  std::string take() { return std::move(out_); }

 private:
  static std::string quoted(std::string_view value) {
    // toml++ formats the value as a TOML string literal with its escapes. allow_unicode_strings
    // lets non-ASCII characters stand as they are rather than as escapes.
    const toml::value<std::string> node{std::string(value)};
    std::ostringstream text;
    text << toml::toml_formatter{node, toml::format_flags::allow_unicode_strings};
    return std::move(text).str();
  }

  void line(std::string_view key, std::string_view value) {
    out_ += key;
    out_ += " = ";
    out_ += value;
    out_ += '\n';
  }

  std::string out_;
};

// Must run right after its tab's own keys. The [[tabs.servers]] header attaches the server to the
// last [[tabs]] written, and the users and history headers attach to this server.
void write_server(Writer& w, const ServerDump& s) {
  w.header("tabs.servers");
  w.string("ssh_hostname", s.ssh_hostname);
  w.string("ip", s.ip);
  w.maybe_string("sudo_password", s.sudo_password);
  store::visit_server_columns(
      s, [&](std::string_view name, const auto& value) { w.column(name, value); });
  w.empty_array("users", s.users);
  w.empty_array("history", s.history);
  for (const UserDump& user : s.users) {
    w.header("tabs.servers.users");
    w.string("name", user.name);
    w.strings("keys", user.keys);
  }
  for (const HistoryDump& sample : s.history) {
    w.header("tabs.servers.history");
    w.string("date", sample.date);
    w.integer("security", sample.security);
    w.integer("updates", sample.updates);
    w.boolean("reboot", sample.reboot);
  }
}

}  // namespace

DumpCounts count_dump(const Dump& dump) {
  // servers starts at 0 and is summed over every tab below.
  DumpCounts counts{.tabs = dump.tabs.size(), .servers = 0, .keys = dump.keyring.size()};
  for (const TabDump& tab : dump.tabs) counts.servers += tab.servers.size();
  return counts;
}

std::string render_dump(const Dump& dump) {
  Writer w;
  w.integer("format", std::int64_t{dump.format});
  w.string("exported_at", dump.exported_at);
  w.maybe_string("kdf_salt", dump.kdf_salt);
  w.maybe_string("verifier", dump.verifier);
  w.boolean("mark_missing", dump.mark_missing);
  w.empty_array("keyring", dump.keyring);
  w.empty_array("tabs", dump.tabs);
  for (const KeyDump& key : dump.keyring) {
    w.header("keyring");
    w.string("name", key.name);
    w.string("algo", key.algo);
    w.string("body", key.body);
    w.string("comment", key.comment);
  }
  for (const TabDump& tab : dump.tabs) {
    w.header("tabs");
    w.string("name", tab.name);
    w.string("ssh_user", tab.ssh_user);
    w.boolean("sudo", tab.sudo);
    w.maybe_string("sudo_password", tab.sudo_password);
    w.maybe_string("self_key", tab.self_key);
    w.empty_array("servers", tab.servers);
    for (const ServerDump& server : tab.servers) write_server(w, server);
  }
  return w.take();
}

}  // namespace tarnwick::transfer
