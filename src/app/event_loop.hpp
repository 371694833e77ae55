#pragma once

#include <chrono>

#include "app/app.hpp"
#include "term/terminal.hpp"
#include "update/notice.hpp"
#include "util/error.hpp"

namespace tarnwick::app {

// How long one iteration waits for a terminal event; also the idle redraw interval.
inline constexpr std::chrono::milliseconds EVENT_WAIT{120};

// Runs until `quit` is set. Each iteration applies the job results waiting in the channel,
// follows changes another process made to the store, shows a pending release notice once,
// draws the whole screen, waits for one terminal event and routes it. A failed draw or
// terminal read ends the loop with its error.
[[nodiscard]] util::Status run_event_loop(term::Terminal& terminal, App& app,
                                          update::UpdateNotice& notice);

// Takes the release notice out of its slot and shows it in the status line, once.
void show_release_notice(App& app, update::UpdateNotice& notice);

// Applies every job result waiting in the result channel.
void drain_events(App& app);

// When another process committed to the store since the last look: reloads, drops the results
// of the jobs running and every open question, and says so in the status line.
void follow_external_changes(App& app);

}  // namespace tarnwick::app
