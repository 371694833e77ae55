#pragma once

#include "app/core/app.hpp"
#include "executor/jobs.hpp"

// Revoking a keyring key everywhere: R in the keys panel takes the selected key out of every
// account of every server of every tab that holds it, after its name is typed. The holders
// are planned by model::plan_revoke and taken by identity when the question opens; the key
// worker runs the removals, and the last answer sets the summary.
namespace tarnwick::app {

// R: plans the removal of the selected key and asks for its name.
void open_revoke(App& app);
// The typed name matches: queues a removal per target account.
void submit_revoke(App& app);

// A key change's outcome, for the revoke under way: when it answers the revoke's last account,
// the status says how many accounts and servers lost the key and how many failed; the
// failures go to the message log.
void note_revoke_result(App& app, const executor::JobEvent& event);

}  // namespace tarnwick::app
