/*
 * Turns audit entries into one-line JSON objects and reads them back. Writing goes field by field
 * through a helper that appends the name, a colon, the already-encoded value and a comma; the last
 * comma is then turned into the closing brace. Reading uses a small parser, FlatObject, that
 * accepts a single flat object whose values are strings, true, false or null. It decodes string
 * escapes to UTF-8 into a name-to-value map, from which parse_entry_line pulls typed fields.
 * Outcome names come from one table used in both directions.
 */
#include "audit/entry.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <variant>

#include "util/json.hpp"

namespace tarnwick::audit {
namespace {

// One table serves both outcome_name and parse_outcome, so the two directions stay in step;
// lookups are linear.
constexpr std::array<std::pair<Outcome, std::string_view>, 5> OUTCOMES{{
    {Outcome::Queued, "queued"},
    {Outcome::Ok, "ok"},
    {Outcome::Failed, "failed"},
    {Outcome::Rejected, "rejected"},
    {Outcome::Cancelled, "cancelled"},
}};

// The value must already be JSON text. A comma always follows it, and entry_line turns the final
// one into '}'.
void field(std::string& line, std::string_view name, std::string_view value) {
  line += util::json_string(name);
  line.push_back(':');
  line += value;
  line.push_back(',');
}

// Encodes one code point as 1 to 4 UTF-8 bytes by range; e.g. 0xe9 is below 0x800, giving
// 0xc0|0x03 = 0xc3 and 0x80|0x29 = 0xa9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// A value of the flat objects this log writes: a text, true or false, or null.
using Value = std::variant<std::monostate, std::string, bool>;

// Reads one flat JSON object; nested values are not part of this log and refuse the line.
class FlatObject {
 public:
  explicit FlatObject(std::string_view text) : text_(text) {}

  // Yields fields only when the whole text is one object; any syntax error gives nothing.
  std::optional<std::map<std::string, Value>> parse() {
    std::map<std::string, Value> fields;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    // An empty object {} is accepted.
    if (take('}')) return finish(std::move(fields));
    for (;;) {
      skip_space();
      std::optional<std::string> name = string();
      if (!name) return std::nullopt;
      skip_space();
      if (!take(':')) return std::nullopt;
      skip_space();
      std::optional<Value> value = this->value();
      if (!value) return std::nullopt;
      // A repeated name keeps its last value, since each assignment overwrites the earlier one.
      fields[std::move(*name)] = std::move(*value);
      skip_space();
      if (take('}')) return finish(std::move(fields));
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  // Only whitespace may follow the closing brace; any other trailing text refuses the line.
  std::optional<std::map<std::string, Value>> finish(std::map<std::string, Value> fields) {
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return fields;
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Matches a literal at pos_; substr clamps at the end, so a shorter tail simply fails to match.
  bool word(std::string_view w) {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  // Numbers, arrays and nested objects are not recognised, so they return nothing.
  std::optional<Value> value() {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      std::optional<std::string> s = string();
      if (!s) return std::nullopt;
      return Value(std::move(*s));
    }
    if (word("true")) return Value(true);
    if (word("false")) return Value(false);
    if (word("null")) return Value(std::monostate{});
    return std::nullopt;
  }
  // Reads exactly four hex digits, in either case, into one code unit; e.g. "00e9" gives 0xe9.
  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Raw control bytes below 0x20 refuse the string; other bytes, including non-ASCII ones, are
      // copied as they are.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      switch (const char e = text_[pos_++]; e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::optional<std::uint32_t> unit = hex4();
          if (!unit) return std::nullopt;
          char32_t c32 = *unit;
          if (*unit >= 0xd800 && *unit < 0xdc00 && word("\\u")) {
            std::optional<std::uint32_t> low = hex4();
            if (!low || *low < 0xdc00 || *low >= 0xe000) return std::nullopt;
            c32 = 0x10000 + ((*unit - 0xd800) << 10) + (*low - 0xdc00);
          } else if (*unit >= 0xd800 && *unit < 0xe000) {
            c32 = 0xfffd;
          }
          append_utf8(out, c32);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // Reaching the end of the text without a closing quote refuses the string.
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A missing name and a non-string value (bool or null) both give nothing.
std::optional<std::string> text_of(const std::map<std::string, Value>& fields,
                                   const std::string& name) {
  const auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return std::nullopt;
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  for (const auto& [value, name] : OUTCOMES) {
    if (value == outcome) return name;
  }
  // Every enumerator is in the table; a value outside it is named "failed".
  return "failed";
}

std::optional<Outcome> parse_outcome(std::string_view name) {
  for (const auto& [value, known] : OUTCOMES) {
    if (known == name) return value;
  }
  return std::nullopt;
}

std::string utc_time(std::time_t at) {
  std::tm utc{};
  // If the conversion fails, the epoch text is returned instead.
  if (::gmtime_r(&at, &utc) == nullptr) return "1970-01-01T00:00:00Z";
  std::array<char, 32> text{};
  // The 32-byte buffer fits the 20-character result; strftime returns 0 when it does not fit,
  // which gives an empty string.
  const std::size_t size = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text.data(), size);
}

std::string entry_line(const Entry& entry) {
  std::string line = "{";
  field(line, "time", util::json_string(entry.time));
  field(line, "user", util::json_string(entry.user));
  field(line, "version", util::json_string(entry.version));
  field(line, "action", util::json_string(entry.action));
  field(line, "tab", util::json_string(entry.tab));
  field(line, "server", util::json_string(entry.server));
  field(line, "address", util::json_string(entry.address));
  field(line, "login", util::json_string(entry.login));
  field(line, "sudo", entry.sudo ? "true" : "false");
  field(line, "account", util::json_or_null(entry.account));
  field(line, "group", util::json_or_null(entry.group));
  field(line, "key", util::json_or_null(entry.key));
  field(line, "fingerprint", util::json_or_null(entry.fingerprint));
  field(line, "outcome", util::json_string(outcome_name(entry.outcome)));
  field(line, "error", util::json_or_null(entry.error));
  // Overwrites the last field's trailing comma with the closing brace.
  line.back() = '}';
  line.push_back('\n');
  return line;
}

std::optional<Entry> parse_entry_line(std::string_view line) {
  std::optional<std::map<std::string, Value>> fields = FlatObject(line).parse();
  if (!fields) return std::nullopt;
  Entry entry;
  const std::optional<std::string> outcome = text_of(*fields, "outcome");
  const std::optional<std::string> action = text_of(*fields, "action");
  const std::optional<std::string> time = text_of(*fields, "time");
  // outcome, action and time are required; a line lacking any of them, or naming an unknown
  // outcome, is refused.
  if (!outcome || !action || !time) return std::nullopt;
  const std::optional<Outcome> parsed = parse_outcome(*outcome);
  if (!parsed) return std::nullopt;
  entry.outcome = *parsed;
  entry.action = *action;
  entry.time = *time;
  // The other text fields become empty when absent or not strings.
  entry.user = text_of(*fields, "user").value_or("");
  entry.version = text_of(*fields, "version").value_or("");
  entry.tab = text_of(*fields, "tab").value_or("");
  entry.server = text_of(*fields, "server").value_or("");
  entry.address = text_of(*fields, "address").value_or("");
  entry.login = text_of(*fields, "login").value_or("");
  // sudo stays false unless the field holds a JSON boolean.
  if (const auto sudo = fields->find("sudo"); sudo != fields->end()) {
    if (const bool* flag = std::get_if<bool>(&sudo->second)) entry.sudo = *flag;
  }
  // Optional fields stay empty for null, missing or non-string values, matching how entry_line
  // writes null.
  entry.account = text_of(*fields, "account");
  entry.group = text_of(*fields, "group");
  entry.key = text_of(*fields, "key");
  entry.fingerprint = text_of(*fields, "fingerprint");
  entry.error = text_of(*fields, "error");
  return entry;
}

}  // namespace tarnwick::audit
