#pragma once

#include <vector>

#include "app/core/app.hpp"

// The servers a confirmation acts on are taken when it opens, by id: whatever arrives between
// the question and the answer, the answer acts on what the operator was shown.
namespace tarnwick::app {

// The current tab and these of its servers.
ConfirmTarget capture_targets(const AppState& state,
                              const std::vector<const store::Server*>& servers);

// The captured servers still in the current tab and active, in captured order; none when the
// current tab is no longer the captured one.
std::vector<const store::Server*> active_captured_servers(const AppState& state,
                                                          const ConfirmTarget& target);

}  // namespace tarnwick::app
