/*
 * Turns the arguments after the program name into one Command. A script command word counts only
 * as the first argument; otherwise options are read left to right until one of them decides the
 * result.
 */
#include "app/cli/command_line.hpp"

#include <algorithm>

namespace tarnwick::app {

util::Result<Command> parse_command_line(const std::vector<std::string>& args) {
  // Help asked anywhere after the command word wins over running the command, e.g. "scan web -h"
  // gives ShowHelp.
  if (!args.empty() &&
      (args[0] == "report" || args[0] == "where" || args[0] == "scan" || args[0] == "revoke")) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Asked of a command: its usage is in the one text.
    if (std::ranges::any_of(rest, [](const std::string& a) { return a == "-h" || a == "--help"; }))
      return ShowHelp{};
    if (args[0] == "report") return Report{std::move(rest)};
    if (args[0] == "scan") return Scan{std::move(rest)};
    if (args[0] == "revoke") return Revoke{std::move(rest)};
    return Where{std::move(rest)};
  }
  bool incognito = false;
  // Only --incognito lets the loop go on. For example, "--incognito --export a.toml" returns
  // ExportTo{"a.toml"} and drops the incognito flag, while no arguments at all give
  // Interactive{false}.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return ShowHelp{};
    if (arg == "-V" || arg == "--version") return ShowVersion{};
    if (arg == "--update" || arg == "--upgrade") return SelfUpdate{};
    if (arg == "--export") {
      if (i + 1 >= args.size()) return util::fail("--export needs a file path");
      return ExportTo{args[i + 1]};
    }
    if (arg == "--import") {
      if (i + 1 >= args.size()) return util::fail("--import needs a file path");
      const bool replace = i + 2 < args.size() && args[i + 2] == "--replace";
      return ImportFrom{args[i + 1], replace};
    }
    if (arg == "--incognito") {
      incognito = true;
      continue;
    }
    return util::fail(util::Error("unknown option " + arg, util::Error::Kind::Usage));
  }
  return Interactive{incognito};
}

}  // namespace tarnwick::app
