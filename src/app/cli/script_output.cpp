/*
 * Shared plumbing for the script commands: parsing their options, building failure outcomes,
 * escaping CSV fields and text, and writing an outcome to the streams. A command builds a
 * ScriptOutcome with this help, and write_outcome turns it into output and an exit status.
 */
#include "app/cli/script_output.hpp"

#include <fmt/core.h>

#include <cstdio>

#include "util/utf8.hpp"

namespace tarnwick::app {

// Standard output is written and flushed before standard error, and standard error is written even
// when standard output failed. A short write or a failed flush makes the exit status 1, whatever
// status the outcome carried.
int write_outcome(const ScriptOutcome& outcome) {
  const bool written =
      std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout) == outcome.out.size() &&
      std::fflush(stdout) == 0;
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  if (!written) {
    std::fputs("Error: writing standard output failed\n", stderr);
    return 1;
  }
  return outcome.status;
}

ScriptOutcome script_failure(int status, std::string_view message) {
  return ScriptOutcome{status, "", fmt::format("Error: {}\n", message)};
}

// An option the command does not take falls through to "unknown option", since its takes flag is
// false; for example --yes on report is refused. --format is taken by every command, a lone "-"
// counts as a word, and a repeated option keeps its last value.
std::optional<ScriptArgs> parse_script_args(const std::vector<std::string>& args,
                                            ScriptOptions takes, std::string& error) {
  ScriptArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--format") {
      if (!has_value) {
        error = "--format needs one of text, json, csv";
        return std::nullopt;
      }
      const std::string& name = args[++i];
      if (name == "text") {
        parsed.format = Format::Text;
      } else if (name == "json") {
        parsed.format = Format::Json;
      } else if (name == "csv") {
        parsed.format = Format::Csv;
      } else {
        error = "unknown format " + name + " (text, json or csv)";
        return std::nullopt;
      }
    } else if (arg == "--tab" && takes.tab) {
      if (!has_value) {
        error = "--tab needs a tab name";
        return std::nullopt;
      }
      parsed.tab = args[++i];
    } else if (arg == "--password-file" && takes.password_file) {
      if (!has_value) {
        error = "--password-file needs a file path";
        return std::nullopt;
      }
      parsed.password_file = args[++i];
    } else if (arg == "--full" && takes.full) {
      parsed.full = true;
    } else if (arg == "--yes" && takes.yes) {
      parsed.yes = true;
    } else if (arg.starts_with("-") && arg != "-") {
      error = "unknown option " + arg;
      return std::nullopt;
    } else {
      parsed.words.push_back(arg);
    }
  }
  return parsed;
}

// Each field is made valid UTF-8 first. It is quoted only when it contains a comma, a quote, CR or
// LF, and quotes inside it are doubled, so a"b,c becomes "a""b,c". Each record ends with CRLF.
std::string csv_record(std::initializer_list<std::string_view> fields) {
  std::string record;
  bool first = true;
  for (const std::string_view raw : fields) {
    if (!first) record.push_back(',');
    first = false;
    const std::string field = util::lossy_utf8(raw);
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      record += field;
      continue;
    }
    record.push_back('"');
    for (const char c : field) {
      if (c == '"') record.push_back('"');
      record.push_back(c);
    }
    record.push_back('"');
  }
  record += "\r\n";
  return record;
}

std::string text_safe(std::string_view text) { return util::printable(text); }

}  // namespace tarnwick::app
