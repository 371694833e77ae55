#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/script_output.hpp"
#include "app/core/app.hpp"
#include "executor/supervisor.hpp"
#include "store/store_lock.hpp"

// The application without its interface, for the commands for scripts that change servers
// (scan, revoke): the same model, jobs and store writes as the interface, driven by a loop
// that only waits for results.
namespace tarnwick::app {

struct Headless {
  // Held for the whole run: an interface would not see these writes until its next look, and
  // two writers would race on the same servers.
  store::StoreLock lock;
  std::unique_ptr<App> app;
  // Said on standard error besides the output (an ignored TARNWICK_PARALLEL).
  std::string notes;
};

// Opens and locks the store and loads the model as the interface does at start; on failure,
// what the command ends with (exit 3).
[[nodiscard]] std::expected<Headless, ScriptOutcome> open_headless();

// Opens the vault with the master password from `--password-file` or asked on the terminal;
// on failure, what the command ends with (2 no password to be had, 1 a wrong one).
[[nodiscard]] std::optional<ScriptOutcome> open_vault(App& app, const ScriptArgs& args);

// Applies results until no job is running, showing each report to `seen` first. A caught
// ending signal stops every job (their ssh runs end); what arrived is still applied. Returns
// the first store write that failed, as the status line would show it.
std::optional<std::string> follow_jobs(App& app,
                                       const std::function<void(const executor::JobReport&)>& seen);

// Ends every job and the shared ssh connections, tells the audit log what became of changes
// still waiting for their outcome, and wipes the secrets the run held. Returns `outcome`, with
// the audit log's refusal added as an error.
[[nodiscard]] ScriptOutcome close_headless(App& app, ScriptOutcome outcome);

}  // namespace tarnwick::app
