#pragma once

#include "app/core/app.hpp"

// The daily history collector on the servers of the current tab, from the settings panel.
namespace tarnwick::app {

// c and x in the settings panel: with the vault open and servers in the tab, asks "Deploy
// history collector" or "Clear server history spool", capturing the tab's active matching
// servers, which the answer acts on.
void ask_deploy_collector(App& app);
void ask_clear_spool(App& app);

// y to those questions: installs or refreshes the collector, or empties the server-side
// spool, on the captured servers that are still in the tab and active.
void deploy_collector(App& app);
void clear_spool(App& app);

}  // namespace tarnwick::app
