#pragma once

#include <string>
#include <vector>

#include "app/cli/script_output.hpp"

// The commands for scripts: no terminal interface, nothing printed but their output (and a
// progress line on a terminal's standard error). report and where only read the store; scan and
// revoke change servers and the store as the interface does.
// Each takes the arguments after its command word.
namespace tarnwick::app {

// Every server of the tab (or of every tab), its scan state, its accounts and their keys.
[[nodiscard]] ScriptOutcome run_report(const std::vector<std::string>& args);

// Every tab, server and account holding a keyring key, named by its keyring name, its
// fingerprint, its body or its public-key line.
[[nodiscard]] ScriptOutcome run_where(const std::vector<std::string>& args);

// Scans the servers of the tab (or of every tab) as the interface does, storing the results,
// and prints each server's outcome. Needs the store to itself: refused while an interface runs.
[[nodiscard]] ScriptOutcome run_scan(const std::vector<std::string>& args);

// Removes a keyring key from every account of every server of every tab that holds it, as the
// interface's revoke does, after its name is typed (or with --yes), and prints each account's
// outcome. Needs the store to itself, as scan does.
[[nodiscard]] ScriptOutcome run_revoke(const std::vector<std::string>& args);

}  // namespace tarnwick::app
