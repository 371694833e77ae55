#pragma once

#include <chrono>

#include "app/state.hpp"
#include "term/terminal.hpp"
#include "update/notice.hpp"
#include "util/error.hpp"

namespace tarnwick::app {

// How long one iteration waits for a terminal event; also the idle redraw interval.
inline constexpr std::chrono::milliseconds EVENT_WAIT{120};

// Runs until `quit` is set. Each iteration draws the whole screen, applies the job results
// waiting in the channel, shows a pending release notice once, waits for one terminal event
// and routes it. A failed draw or terminal read ends the loop with its error.
[[nodiscard]] util::Status run_event_loop(term::Terminal& terminal, AppState& state,
                                          update::UpdateNotice& notice);

// Takes the release notice out of its slot and shows it in the status line, once.
void show_release_notice(AppState& state, update::UpdateNotice& notice);

// Applies every job result waiting in the result channel.
void drain_events(AppState& state);

}  // namespace tarnwick::app
