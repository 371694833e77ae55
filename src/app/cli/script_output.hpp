#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

// What the commands for scripts (report, where) share: their formats, options and ending.
namespace tarnwick::app {

inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_STORE = 3;

enum class Format { Text, Json, Csv };

// What a command for scripts leaves: its exit status and what goes to each stream.
struct ScriptOutcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Writes both streams; the outcome's status, or 1 when standard output could not be written.
[[nodiscard]] int write_outcome(const ScriptOutcome& outcome);

// "Error: {message}" on standard error with the status.
ScriptOutcome script_failure(int status, std::string_view message);

// The options a command takes besides `--format text|json|csv`, which all take.
struct ScriptOptions {
  bool tab = false;            // --tab NAME
  bool full = false;           // --full
  bool password_file = false;  // --password-file FILE
  bool yes = false;            // --yes
};

// The options after the command word and the other words in order.
struct ScriptArgs {
  Format format = Format::Text;
  std::optional<std::string> tab;
  bool full = false;
  std::optional<std::string> password_file;
  bool yes = false;
  std::vector<std::string> words;
};
// Fails with the usage message: an option the command does not take, an option without its
// value, an unknown format.
[[nodiscard]] std::optional<ScriptArgs> parse_script_args(const std::vector<std::string>& args,
                                                          ScriptOptions takes, std::string& error);

// One CSV record (RFC 4180): a field holding a comma, a quote, CR or LF is quoted, its quotes
// doubled; the record ends with CRLF. Invalid UTF-8 is replaced.
std::string csv_record(std::initializer_list<std::string_view> fields);

using util::json_or_null;
using util::json_string;

// Text from servers and the operator made safe for a terminal: control characters replaced.
std::string text_safe(std::string_view text);

}  // namespace tarnwick::app
