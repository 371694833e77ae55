/*
 * Turns export text into a Dump in two phases. First toml++ parses the text through a block stream
 * that reports progress and heeds the stop. Then Fields walks the tree, with each reader filling
 * one record and naming the exact path of a bad field in its error. One Watcher, shared by every
 * Fields, reports to the ReadWatch and is checked for a stop before each array element. Failures
 * come back as errors, syntax and structure ones both under "not a tarnwick export", while a stop
 * always yields the cancellation message.
 */
#include <fmt/core.h>
#include <toml++/toml.h>

#include <exception>
#include <istream>
#include <limits>
#include <optional>

#include "transfer/dump.hpp"
#include "transfer/read_watch.hpp"
#include "transfer/watched_stream.hpp"

namespace tarnwick::transfer {
namespace {

// Names a node type with its article, for the "found ..." part of type errors; node_type::none
// reads "nothing".
std::string_view type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::string place(const toml::node& node) {
  const toml::source_position& at = node.source().begin;
  if (at.line == 0) return "";
  return fmt::format(" (line {}, column {})", at.line, at.column);
}

util::Error wrong_type(const std::string& path, const toml::node& node, std::string_view wanted) {
  return util::Error(fmt::format("invalid type for `{}`: expected {}, found {}{}", path, wanted,
                                 type_name(node.type()), place(node)));
}

template <class T>
util::Result<std::optional<T>> present(util::Result<T> value) {
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

// Used by every stop check, so a cancelled read gives this one message wherever it stopped.
constexpr std::string_view STOPPED = "the read was cancelled";

// How far a read got, told to its watch; and whether it was asked to stop.
class Watcher {
 public:
  // The byte total is fixed from the text size up front, so every report carries bytes against the
  // whole file.
  Watcher(const ReadWatch& watch, std::size_t file_bytes) : watch_(watch) {
    progress_.file_bytes = file_bytes;
  }

  bool stopped() const { return watch_.stop.stop_requested(); }

  void parsed(std::size_t bytes) {
    progress_.bytes = bytes;
    tell();
  }

  // The parse is over: what is left is turning its servers into records.
  void parsed_all(const toml::table& root) {
    // Servers are counted from the raw tree before reading, so server_read has a total; tabs or
    // servers of the wrong type are skipped here and left for read_dump to reject.
    progress_.bytes = progress_.file_bytes;
    if (const toml::array* tabs = root.get_as<toml::array>("tabs")) {
      for (const toml::node& tab : *tabs) {
        const toml::table* fields = tab.as_table();
        if (fields == nullptr) continue;
        if (const toml::array* servers = fields->get_as<toml::array>("servers")) {
          progress_.file_servers += servers->size();
        }
      }
    }
    tell();
  }

  void server_read() {
    // Telling every server would cost more than reading it.
    if (++progress_.servers % 512 == 0 || progress_.servers == progress_.file_servers) tell();
  }

 private:
  void tell() {
    // The callback is optional; a watch without one is still checked for a stop.
    if (watch_.report) watch_.report(progress_);
  }

  const ReadWatch& watch_;
  ReadProgress progress_;
};

// The fields of one table of the document, named by their path for error messages.
class Fields {
 public:
  // Holds references to the table and the watcher, so both must outlive it; path_ is empty only at
  // the root.
  Fields(const toml::table& table, std::string path, Watcher& watcher)
      : table_(table), path_(std::move(path)), watcher_(watcher) {}

  Watcher& watcher() const { return watcher_; }

  // A required field fails with "missing field" when absent and with a type error when it has
  // another type.
  util::Result<std::string> string(std::string_view key) const {
    auto node = required(key);
    if (!node) return std::unexpected(node.error());
    return as_string(**node, key);
  }
  // The maybe_* readers give std::nullopt for an absent key but still reject a present value of
  // the wrong type.
  util::Result<std::optional<std::string>> maybe_string(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    return present(as_string(*node, key));
  }

  util::Result<bool> boolean(std::string_view key) const {
    auto node = required(key);
    if (!node) return std::unexpected(node.error());
    return as_boolean(**node, key);
  }
  util::Result<std::optional<bool>> maybe_boolean(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    return present(as_boolean(*node, key));
  }

  util::Result<std::int64_t> integer(std::string_view key) const {
    auto node = required(key);
    if (!node) return std::unexpected(node.error());
    return as_integer(**node, key);
  }
  util::Result<std::optional<std::int64_t>> maybe_integer(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    return present(as_integer(*node, key));
  }

  // A server column into its member: an optional one may be absent, the others are required.
  util::Status column(std::string_view key, std::optional<std::string>& target) const {
    // The member's type picks the overload: optional members use maybe_* and stay nullopt when
    // absent, while a plain bool is required.
    return assign(maybe_string(key), target);
  }
  util::Status column(std::string_view key, std::optional<bool>& target) const {
    return assign(maybe_boolean(key), target);
  }
  util::Status column(std::string_view key, std::optional<std::int64_t>& target) const {
    return assign(maybe_integer(key), target);
  }
  util::Status column(std::string_view key, bool& target) const {
    return assign(boolean(key), target);
  }

  util::Result<std::uint32_t> unsigned32(std::string_view key) const {
    auto node = required(key);
    if (!node) return std::unexpected(node.error());
    // A non-integer and an out-of-range integer give the same type error: format = -1 or
    // 4294967296 both fail as not an unsigned 32-bit integer.
    const auto* value = (*node)->as_integer();
    if (value == nullptr || value->get() < 0 ||
        value->get() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(wrong_type(child(key), **node, "an unsigned 32-bit integer"));
    }
    return static_cast<std::uint32_t>(value->get());
  }

  util::Result<std::vector<std::string>> strings(std::string_view key) const {
    auto node = required(key);
    if (!node) return std::unexpected(node.error());
    // The first non-string element fails with its index in the path, e.g.
    // `tabs[0].servers[2].users[1].keys[3]`.
    const toml::array* array = (*node)->as_array();
    if (array == nullptr) return std::unexpected(wrong_type(child(key), **node, "an array"));
    std::vector<std::string> values;
    values.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& element = *array->get(i);
      const auto* text = element.as_string();
      if (text == nullptr) {
        return std::unexpected(
            wrong_type(fmt::format("{}[{}]", child(key), i), element, "a string"));
      }
      values.push_back(text->get());
    }
    return values;
  }

  // An array of tables, each mapped with read(Fields) -> Result<T>.
  template <class T, class Read>
  util::Result<std::vector<T>> tables(std::string_view key, Read read) const {
    auto node = required(key);
    if (!node) return std::unexpected(node.error());
    const toml::array* array = (*node)->as_array();
    if (array == nullptr) {
      return std::unexpected(wrong_type(child(key), **node, "an array of tables"));
    }
    std::vector<T> values;
    values.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      // Checked before each element, so a long array stops before its next element, nested tables
      // included.
      if (watcher_.stopped()) return util::fail(std::string(STOPPED));
      const toml::node& element = *array->get(i);
      std::string element_path = fmt::format("{}[{}]", child(key), i);
      const toml::table* table = element.as_table();
      if (table == nullptr) return std::unexpected(wrong_type(element_path, element, "a table"));
      // Each element gets its own Fields named by its index, and the first failing element ends
      // the whole array with its error.
      util::Result<T> value = read(Fields(*table, std::move(element_path), watcher_));
      if (!value) return std::unexpected(std::move(value).error());
      values.push_back(std::move(*value));
    }
    return values;
  }

 private:
  template <class T>
  static util::Status assign(util::Result<T> value, T& target) {
    if (!value) return std::unexpected(std::move(value).error());
    target = std::move(*value);
    return {};
  }

  // At the root a key is its own path; below it the table's path is prefixed, giving e.g.
  // `tabs[1].name`.
  std::string child(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
  }

  util::Result<const toml::node*> required(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node != nullptr) return node;
    // Root fields give just the key; nested ones name their table and where it starts in the file.
    if (path_.empty()) return util::fail(fmt::format("missing field `{}`", key));
    return util::fail(fmt::format("missing field `{}` in `{}`{}", key, path_, place(table_)));
  }

  util::Result<std::string> as_string(const toml::node& node, std::string_view key) const {
    const auto* value = node.as_string();
    if (value == nullptr) return std::unexpected(wrong_type(child(key), node, "a string"));
    return value->get();
  }
  util::Result<bool> as_boolean(const toml::node& node, std::string_view key) const {
    const auto* value = node.as_boolean();
    if (value == nullptr) return std::unexpected(wrong_type(child(key), node, "a boolean"));
    return value->get();
  }
  util::Result<std::int64_t> as_integer(const toml::node& node, std::string_view key) const {
    const auto* value = node.as_integer();
    if (value == nullptr) return std::unexpected(wrong_type(child(key), node, "an integer"));
    return value->get();
  }

  const toml::table& table_;
  std::string path_;
  Watcher& watcher_;
};

// Assigns a field or returns its error from the enclosing function.
#define TARNWICK_READ(target, expression)                          \
  do {                                                             \
    auto read_value_ = (expression);                               \
    if (!read_value_) return std::unexpected(read_value_.error()); \
    (target) = std::move(*read_value_);                            \
  } while (false)

// Each reader fills its record field by field through TARNWICK_READ, so the first missing or
// mistyped field returns at once and later fields are not looked at.
util::Result<KeyDump> read_key(const Fields& f) {
  KeyDump key;
  TARNWICK_READ(key.name, f.string("name"));
  TARNWICK_READ(key.algo, f.string("algo"));
  TARNWICK_READ(key.body, f.string("body"));
  TARNWICK_READ(key.comment, f.string("comment"));
  return key;
}

util::Result<UserDump> read_user(const Fields& f) {
  UserDump user;
  TARNWICK_READ(user.name, f.string("name"));
  TARNWICK_READ(user.keys, f.strings("keys"));
  return user;
}

util::Result<HistoryDump> read_sample(const Fields& f) {
  HistoryDump sample;
  TARNWICK_READ(sample.date, f.string("date"));
  TARNWICK_READ(sample.security, f.integer("security"));
  TARNWICK_READ(sample.updates, f.integer("updates"));
  TARNWICK_READ(sample.reboot, f.boolean("reboot"));
  return sample;
}

util::Result<ServerDump> read_server(const Fields& f) {
  ServerDump s;
  TARNWICK_READ(s.ssh_hostname, f.string("ssh_hostname"));
  TARNWICK_READ(s.ip, f.string("ip"));
  // A missing sudo_password is allowed; the sealed cell stays hex text here.
  TARNWICK_READ(s.sudo_password, f.maybe_string("sudo_password"));
  util::Status columns;
  // visit_server_columns hands over each column's name and member in turn; after one fails the
  // rest are skipped, so the first error is the one returned.
  store::visit_server_columns(s, [&](std::string_view name, auto& value) {
    if (columns) columns = f.column(name, value);
  });
  if (!columns) return std::unexpected(std::move(columns).error());
  TARNWICK_READ(s.users, f.tables<UserDump>("users", read_user));
  TARNWICK_READ(s.history, f.tables<HistoryDump>("history", read_sample));
  // Counted only after users and history have been read, so progress counts whole servers.
  f.watcher().server_read();
  return s;
}

util::Result<TabDump> read_tab(const Fields& f) {
  TabDump tab;
  TARNWICK_READ(tab.name, f.string("name"));
  TARNWICK_READ(tab.ssh_user, f.string("ssh_user"));
  TARNWICK_READ(tab.sudo, f.boolean("sudo"));
  TARNWICK_READ(tab.sudo_password, f.maybe_string("sudo_password"));
  TARNWICK_READ(tab.self_key, f.maybe_string("self_key"));
  TARNWICK_READ(tab.servers, f.tables<ServerDump>("servers", read_server));
  return tab;
}

util::Result<Dump> read_dump(const Fields& f) {
  Dump dump;
  // An integer format above FORMAT_VERSION gets here only when it is past the uint32 range, and
  // then fails as the wrong type.
  TARNWICK_READ(dump.format, f.unsigned32("format"));
  TARNWICK_READ(dump.exported_at, f.string("exported_at"));
  TARNWICK_READ(dump.kdf_salt, f.maybe_string("kdf_salt"));
  TARNWICK_READ(dump.verifier, f.maybe_string("verifier"));
  TARNWICK_READ(dump.mark_missing, f.boolean("mark_missing"));
  TARNWICK_READ(dump.keyring, f.tables<KeyDump>("keyring", read_key));
  TARNWICK_READ(dump.tabs, f.tables<TabDump>("tabs", read_tab));
  return dump;
}

#undef TARNWICK_READ

// Gives e.g. "export format 2 is newer than this tarnwick understands (1)".
util::Error newer_format(std::int64_t format) {
  return util::Error(fmt::format("export format {} is newer than this tarnwick understands ({})",
                                 format, FORMAT_VERSION));
}

}  // namespace

// A default ReadWatch, so nothing is reported.
util::Result<Dump> parse_dump(std::string_view text) { return parse_dump(text, ReadWatch{}); }

util::Result<Dump> parse_dump(std::string_view text, const ReadWatch& watch) {
  Watcher watcher(watch, text.size());
  std::optional<util::Error> unparsed;
  toml::table root;
  try {
    // Through a stream of blocks, so that a stop ends the parse at the next block.
    WatchedText blocks(text, watch.stop, [&](std::size_t bytes) { watcher.parsed(bytes); });
    std::istream in(&blocks);
    root = toml::parse(in);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    unparsed.emplace(fmt::format("{} (line {}, column {})", e.description(), at.line, at.column));
  } catch (const std::exception& e) {
    // Any other exception keeps its own text as the description.
    unparsed.emplace(e.what());
  }
  // A stopped parse saw the text cut short: whatever it made of it is no answer.
  if (watcher.stopped()) return util::fail(std::string(STOPPED));
  if (unparsed) return util::fail("not a tarnwick export", std::move(*unparsed));
  // Progress jumps to the end of the text and the server total is set only after a clean parse.
  watcher.parsed_all(root);

  // A newer format may have a different structure: its version is the better message.
  if (const auto* format = root.get_as<std::int64_t>("format");
      format != nullptr && format->get() > std::int64_t{FORMAT_VERSION} &&
      format->get() <= std::numeric_limits<std::uint32_t>::max()) {
    // e.g. format = 2 stops here before any field is read.
    return std::unexpected(newer_format(format->get()));
  }

  // The root Fields has an empty path, so top-level errors name just the key.
  util::Result<Dump> dump = read_dump(Fields(root, "", watcher));
  // A stop wins over the reader's own result, so a cancellation is never wrapped as "not a
  // tarnwick export".
  if (watcher.stopped()) return util::fail(std::string(STOPPED));
  if (!dump) return util::fail("not a tarnwick export", std::move(dump).error());
  return dump;
}

}  // namespace tarnwick::transfer
