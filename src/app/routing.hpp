#pragma once

#include <string_view>

#include "app/state.hpp"
#include "term/event.hpp"

namespace tarnwick::app {

// Applies one terminal event to the state: a key press goes to whatever has the focus (the
// open prompt or dialog, the filter being typed, the account key list, the info pane, the
// open panel, the keys panel, else the fleet matrix); a paste goes to an open prompt only.
// Repeats, releases and resizes change nothing.
void route_event(AppState& state, const term::Event& event);

void route_key(AppState& state, const term::Key& key);
void route_paste(AppState& state, std::string_view text);

}  // namespace tarnwick::app
