#pragma once

#include <string>
#include <vector>

#include "app/cli/script_output.hpp"

// The commands for scripts: no terminal, the store only read, nothing printed but their output.
// Each takes the arguments after its command word.
namespace tarnwick::app {

// Every server of the tab (or of every tab), its scan state, its accounts and their keys.
[[nodiscard]] ScriptOutcome run_report(const std::vector<std::string>& args);

// Every tab, server and account holding a keyring key, named by its keyring name, its
// fingerprint, its body or its public-key line.
[[nodiscard]] ScriptOutcome run_where(const std::vector<std::string>& args);

}  // namespace tarnwick::app
