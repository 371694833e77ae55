/*
 * Parses the arguments into a Command, runs it and turns the outcome into the process's exit
 * status. Report, Where, Scan and Revoke return write_outcome's status straight away. Every other
 * command runs through run_command and maps to 0 on success, 2 on a usage error, 1 on any other
 * error, or 128 plus the signal number when a signal ended the session.
 */
#include "app/entry.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/cli/command_line_operations.hpp"
#include "app/cli/script_commands.hpp"
#include "app/core/startup.hpp"
#include "term/terminal.hpp"

namespace tarnwick::app {
namespace {

// Merges the lambdas into one visitor, so std::visit picks each alternative's lambda by its
// parameter type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

util::Status run_command(const Command& command) {
  // Every alternative of Command needs a lambda here or std::visit does not compile; the four
  // marked unreachable are never visited because run_main returns before reaching this call for
  // them.
  return std::visit(Overloaded{
                        [](const ShowHelp&) { return run_show_help(); },
                        [](const ShowVersion&) { return run_show_version(); },
                        [](const SelfUpdate&) { return run_self_update(); },
                        [](const ExportTo& e) { return run_export(e.path); },
                        [](const ImportFrom& i) { return run_import(i.path, i.replace); },
                        [](const Interactive& i) { return run_interactive(i.incognito); },
                        // Run by run_main, which ends with their own exit status.
                        [](const Report&) -> util::Status { std::unreachable(); },
                        [](const Where&) -> util::Status { std::unreachable(); },
                        [](const Scan&) -> util::Status { std::unreachable(); },
                        [](const Revoke&) -> util::Status { std::unreachable(); },
                    },
                    command);
}

}  // namespace

int run_main(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto command = parse_command_line(args);
  if (command) {
    if (const auto* report = std::get_if<Report>(&*command)) {
      return write_outcome(run_report(report->args));
    }
    if (const auto* where = std::get_if<Where>(&*command)) {
      return write_outcome(run_where(where->args));
    }
    if (const auto* scan = std::get_if<Scan>(&*command)) {
      return write_outcome(run_scan(scan->args));
    }
    if (const auto* revoke = std::get_if<Revoke>(&*command)) {
      return write_outcome(run_revoke(revoke->args));
    }
  }
  // A parse failure becomes a failed Status, so it is reported and mapped to an exit status like
  // any other error.
  util::Status status = command ? run_command(*command) : util::Status(util::fail(command.error()));
  // Ended by a signal after the session's own ending ran: the status tells the caller which.
  if (const int sig = term::ending_signal(); sig != 0) return 128 + sig;
  if (!status) {
    // Output already written to stdout is flushed first, so it appears before the error report on
    // stderr.
    std::fflush(stdout);
    std::fputs(util::error_report(status.error()).c_str(), stderr);
    // Usage errors get the help hint and status 2; all other errors return 1.
    if (status.error().kind() == util::Error::Kind::Usage) {
      std::fputs("try 'tarnwick --help'\n", stderr);
      return 2;
    }
    return 1;
  }
  return 0;
}

}  // namespace tarnwick::app
