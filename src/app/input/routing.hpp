#pragma once

#include "app/core/app.hpp"
#include "term/event.hpp"

namespace tarnwick::app {

// Applies one terminal event to the state: a key press goes to whatever has the focus (the
// open prompt or dialog, the filter being typed, then the key bindings of the account key
// list, the info pane, the open panel, the keys panel, else the fleet matrix; I anywhere
// among these); a paste goes to an open prompt only. Repeats, releases and resizes change
// nothing.
void route_event(App& app, const term::Event& event);

void route_key(App& app, const term::Key& key);

}  // namespace tarnwick::app
