#pragma once

#include <ctime>

#include "app/core/app.hpp"

namespace tarnwick::app {

// Keeps the status text in the message log when it differs from the newest logged one: called
// once before each frame, it sees every text a frame could show. Empty texts are not kept.
void log_status(AppState& state, std::time_t now);

// The message log's keys: opening it at its newest text, scrolling, closing.
void open_message_log(App& app);
void close_message_log(App& app);
void message_log_up(App& app);
void message_log_down(App& app);
void message_log_page_up(App& app);
void message_log_page_down(App& app);

}  // namespace tarnwick::app
