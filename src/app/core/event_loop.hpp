#pragma once

#include <chrono>
#include <string>

#include "app/core/app.hpp"
#include "term/terminal.hpp"
#include "update/notice.hpp"
#include "util/error.hpp"

namespace tarnwick::app {

// The step of the clock behind AppState::tick, which turns the "working" spinner.
inline constexpr std::chrono::milliseconds TICK{120};
// The longest wait for a terminal event: outside changes to the store are looked for at least
// this often. Job results end the wait as they arrive (the result channel wakes the terminal
// read), and while servers are busy the spinner's next step does.
inline constexpr std::chrono::milliseconds IDLE_WAIT{1000};

// How long to wait for a terminal event `since` the loop began: until the spinner's next step
// while servers are busy, else IDLE_WAIT.
std::chrono::milliseconds event_wait(std::chrono::steady_clock::duration since, bool busy);

// Runs until `quit` is set. Each iteration applies the job results waiting in the channel,
// follows changes another process made to the store, shows a pending release notice once,
// draws the whole screen when any of these, an event, the size or the spinner changed it,
// waits for one terminal event and routes it. A failed draw or terminal read ends the loop
// with its error. With TARNWICK_LOOP_STATS set, the durations of the iterations are written
// to that file at the end (a failed write is the loop's error when it ended well).
[[nodiscard]] util::Status run_event_loop(term::Terminal& terminal, App& app,
                                          update::UpdateNotice& notice);

// Takes the release notice out of its slot and shows it in the status line, once. True when
// it did.
bool show_release_notice(App& app, update::UpdateNotice& notice);

// The key jobs cancelled since the last call: their fill-downs stop waiting for them and the
// audit log tells they were cancelled. What the status adds when the log refused it, else "".
std::string settle_cancelled_key_jobs(App& app);

// Applies every job result waiting in the result channel. True when there was one.
bool drain_events(App& app);

// When another process committed to the store since the last look: reloads, drops the results
// of the jobs running and every open question, and says so in the status line. When the store's
// file was removed or replaced, says that instead, once, and sets App::store_lost. True when it
// changed anything.
bool follow_external_changes(App& app);

}  // namespace tarnwick::app
