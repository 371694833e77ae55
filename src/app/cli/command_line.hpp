#pragma once

#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace tarnwick::app {

struct ShowHelp {};
struct ShowVersion {};
struct SelfUpdate {};
struct ExportTo {
  std::string path;
};
struct ImportFrom {
  std::string path;
  bool replace = false;
};
// The commands for scripts, with the arguments after their word.
struct Report {
  std::vector<std::string> args;
};
struct Where {
  std::vector<std::string> args;
};
struct Scan {
  std::vector<std::string> args;
};
struct Revoke {
  std::vector<std::string> args;
};
struct Interactive {
  bool incognito = false;
};

using Command = std::variant<ShowHelp, ShowVersion, SelfUpdate, ExportTo, ImportFrom, Interactive,
                             Report, Where, Scan, Revoke>;

// Reads the arguments after the program name, left to right; arguments after the ones an
// operation consumes are ignored.
[[nodiscard]] util::Result<Command> parse_command_line(const std::vector<std::string>& args);

}  // namespace tarnwick::app
